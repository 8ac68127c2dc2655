# The JACK backend, where pkg-config finds libjack (Linux). TOLVANE_HAS_JACK
# tells the code above that it may offer JACK.
if(TARGET PkgConfig::JACK)
    target_sources(tolvane_device PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/JackHardware.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackClient.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackMidi.cpp
        ${CMAKE_CURRENT_LIST_DIR}/JackWorker.cpp)
    target_link_libraries(tolvane_device PUBLIC PkgConfig::JACK)
    target_compile_definitions(tolvane_device PUBLIC TOLVANE_HAS_JACK=1)
endif()
