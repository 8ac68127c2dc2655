# The patch editor's mouse and key handling, its menus, and what screen readers see of it.
target_sources(tolvane_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewMouse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewKeys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewAccessibility.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewMenus.cpp)
