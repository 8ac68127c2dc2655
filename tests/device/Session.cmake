# The audio session on the simulated hardware.
target_sources(tolvane_engine_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SessionTest.cpp)
