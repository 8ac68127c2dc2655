# The real program on the Linux audio servers people run besides a plain JACK2
# server: PipeWire through its JACK layer, with a private PipeWire of the
# test's own, and two JACK2 servers joined by NetJack2 on loopback.
if(TARGET Tolvane AND TARGET PkgConfig::JACK)
    add_test(NAME TolvanePipeWireE2E
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/pipewire_e2e.sh $<TARGET_FILE:Tolvane> ${PROJECT_SOURCE_DIR})
    add_test(NAME TolvaneNetJackE2E
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netjack_e2e.sh $<TARGET_FILE:Tolvane> ${PROJECT_SOURCE_DIR})
    set_tests_properties(TolvanePipeWireE2E TolvaneNetJackE2E PROPERTIES TIMEOUT 240 RESOURCE_LOCK "TolvaneInstance;JackServers")
endif()
