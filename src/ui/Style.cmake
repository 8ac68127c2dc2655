# The palette, the embedded Inter typeface and the look-and-feel.
juce_add_binary_data(tolvane_fonts
    NAMESPACE TolvaneFonts
    HEADER_NAME TolvaneFonts.h
    SOURCES
        ${PROJECT_SOURCE_DIR}/third_party/inter/Inter-Regular.otf
        ${PROJECT_SOURCE_DIR}/third_party/inter/Inter-Bold.otf)

target_sources(tolvane_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Style.cpp)
target_link_libraries(tolvane_app PRIVATE tolvane_fonts)
