# The main view and the in-window message dialog.
target_sources(tolvane_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/MessageDialogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainViewTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RemoteDialogTest.cpp)
