target_sources(tolvane_engine_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/LimiterTest.cpp)
