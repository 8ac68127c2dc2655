# The hardware layer's tests: the device queries and the simulated device set
# every other test runs on.
target_sources(tolvane_engine_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DeviceQueriesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedHardwareTest.cpp)

# The macOS-only sources cannot be built here, so they are compiled for
# syntax against stand-in headers of our own (tests/macos-stubs): a wrong
# call or signature fails the test run on Linux, not only on a Mac.
if(NOT APPLE)
    set(tolvane_macos_check_flags
        -std=c++17 -fsyntax-only -DTOLVANE_MACOS_SYNTAX_CHECK
        -I${PROJECT_SOURCE_DIR}/src -I${PROJECT_SOURCE_DIR}/tests/macos-stubs)
    add_test(NAME MacOSSyntax.CoreAudioHardware
        COMMAND ${CMAKE_CXX_COMPILER} ${tolvane_macos_check_flags} -x c++
                ${PROJECT_SOURCE_DIR}/src/device/CoreAudioHardware.cpp)

    # Objective-C++ needs clang (GCC here has no Objective-C++ front end);
    # where clang is missing only the C++ file is checked.
    find_program(TOLVANE_CLANGXX NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14)
    if(TOLVANE_CLANGXX)
        add_test(NAME MacOSSyntax.InputAccess
            COMMAND ${TOLVANE_CLANGXX} ${tolvane_macos_check_flags} -x objective-c++ -fblocks
                    -fobjc-runtime=macosx-10.13 -fobjc-arc
                    ${PROJECT_SOURCE_DIR}/src/device/InputAccess.mm)
    endif()
endif()
