# The main window and the simulated studio belong to the application library,
# so tests link them; the program itself is only the entry point.
target_sources(tolvane_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InstanceChannel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QuitSignals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedStudio.cpp)
# Off macOS: JACK when a server runs, else the simulated studio.
if(NOT APPLE)
    target_sources(tolvane_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/HardwareChoice.cpp)
endif()

juce_add_gui_app(Tolvane
    PRODUCT_NAME "Tolvane"
    COMPANY_NAME "Ostry Fell"
    BUNDLE_ID org.tolvane.Tolvane
    ICON_BIG "${PROJECT_SOURCE_DIR}/packaging/icons/org.tolvane.Tolvane-512.png"
    MICROPHONE_PERMISSION_ENABLED TRUE
    MICROPHONE_PERMISSION_TEXT "Tolvane routes the sound of your input devices to your output device.")

# JUCE's modules are compiled into tolvane_juce; their include paths and
# definitions come through tolvane_app.
target_sources(Tolvane PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Main.cpp)
target_link_libraries(Tolvane PRIVATE tolvane_app tolvane_warnings)
