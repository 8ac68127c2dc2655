# Dropouts: the hardware's overload notifications counted by the controller.
target_sources(tolvane_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DropoutsTest.cpp)
