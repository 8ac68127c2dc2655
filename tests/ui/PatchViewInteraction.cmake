# Gestures and menus of the patch editor, fed to the view without a window.
target_sources(tolvane_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewMenusTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewMouseTest.cpp)
