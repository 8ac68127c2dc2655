# The JACK backend against a private JACK2 server started by the tests
# themselves (tests/support/JackFixture.h), with JACK2's programs as the
# other side. Part of the engine tests, so they also run under ThreadSanitizer.
if(TARGET PkgConfig::JACK)
    target_sources(tolvane_engine_tests PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/JackHardwareTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackInternalTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackMidiTest.cpp)
endif()
