target_sources(tolvane_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AppFolders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Patchbay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchbayPresets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchbayReconcile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchbayUndo.cpp)
