# The main view around the patch editor, and the in-window message dialog.
target_sources(tolvane_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/MessageDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainViewMenus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RemoteDialog.cpp)
