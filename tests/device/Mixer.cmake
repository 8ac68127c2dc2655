target_sources(tolvane_engine_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/MixerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RouteTableTest.cpp)
