# The choice of audio hardware, and the real program driven on a private JACK
# server with JACK2's programs as its devices.
if(NOT APPLE)
    target_sources(tolvane_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/HardwareChoiceTest.cpp)
endif()

if(TARGET Tolvane AND TARGET PkgConfig::JACK)
    add_test(NAME TolvaneJackE2E
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/jack_e2e.sh $<TARGET_FILE:Tolvane> ${PROJECT_SOURCE_DIR})
    set_tests_properties(TolvaneJackE2E PROPERTIES TIMEOUT 300 RESOURCE_LOCK "TolvaneInstance;JackServers")
endif()
