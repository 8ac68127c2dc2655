# The main window (needs a display: scripts/test provides a virtual one), and
# a smoke test of the real program on a virtual display of its own.
target_sources(tolvane_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CommandLineTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InstanceChannelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedStudioTest.cpp)

if(TARGET Tolvane AND NOT APPLE)
    add_test(NAME TolvaneSmoke
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/smoke.sh $<TARGET_FILE:Tolvane> ${PROJECT_SOURCE_DIR})
    # Each runs the real program on a display and HOME of its own; the lock
    # keeps these heavy tests from running at the same time.
    set_tests_properties(TolvaneSmoke PROPERTIES TIMEOUT 300 RESOURCE_LOCK TolvaneInstance)

    # The command-line options, against the real program and a running instance of it.
    add_test(NAME TolvaneCommandLine
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/command_line_e2e.sh $<TARGET_FILE:Tolvane> ${PROJECT_SOURCE_DIR})
    set_tests_properties(TolvaneCommandLine PROPERTIES TIMEOUT 300 RESOURCE_LOCK TolvaneInstance)
endif()

if(NOT APPLE)
    # Full screen and window frames need a window manager, which the shared
    # virtual display of the other tests does not run.
    add_test(NAME MainWindowUnderWindowManager
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_manager.sh $<TARGET_FILE:tolvane_tests> ${PROJECT_SOURCE_DIR})
    set_tests_properties(MainWindowUnderWindowManager PROPERTIES TIMEOUT 300)
endif()
