# The palette, the embedded typeface and the look-and-feel.
target_sources(tolvane_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/StyleTest.cpp)
