target_sources(tolvane_engine_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/LayoutTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LayoutTextTest.cpp)
