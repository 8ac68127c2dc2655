# The patch editor's mouse and key handling and its menus.
target_sources(tolvane_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewMouse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewMenus.cpp)
