# Remote control: OSC and MIDI surfaces driving the controller.
target_sources(tolvane_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Actions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Feedback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MidiSurfaces.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OscCommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OscServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OscWire.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pacing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RemoteControl.cpp)

# JUCE's MIDI (juce_audio_basics and juce_audio_devices) compiled into a
# library of its own, with the same settings as the other modules: adding
# them to tolvane_juce would change the definitions every source is built with.
get_target_property(tolvane_juce_modules juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
list(GET tolvane_juce_modules 0 tolvane_juce_modules)
if(APPLE)
    set(tolvane_juce_midi_suffix mm)
else()
    set(tolvane_juce_midi_suffix cpp)
endif()
add_library(tolvane_juce_midi STATIC
    ${tolvane_juce_modules}/juce_audio_basics/juce_audio_basics.${tolvane_juce_midi_suffix}
    ${tolvane_juce_modules}/juce_audio_devices/juce_audio_devices.${tolvane_juce_midi_suffix})
target_compile_definitions(tolvane_juce_midi PRIVATE JUCE_JACK=0 JUCE_ALSA=1)
target_link_libraries(tolvane_juce_midi PUBLIC tolvane_juce PRIVATE juce::juce_recommended_config_flags)
if(APPLE)
    target_link_libraries(tolvane_juce_midi PUBLIC
        "-framework CoreMIDI" "-framework CoreAudio" "-framework AudioToolbox" "-framework Accelerate")
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TOLVANE_ALSA REQUIRED IMPORTED_TARGET alsa)
    target_link_libraries(tolvane_juce_midi PUBLIC PkgConfig::TOLVANE_ALSA)
endif()
target_link_libraries(tolvane_app PUBLIC tolvane_juce_midi)
