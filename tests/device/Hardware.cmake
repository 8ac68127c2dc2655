# The hardware layer's tests: the device queries and the simulated device set
# every other test runs on.
target_sources(tolvane_engine_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DeviceQueriesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedHardwareTest.cpp)
