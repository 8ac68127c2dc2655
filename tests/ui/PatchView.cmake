# The patch editor's geometry, hit testing, painting and meters, without a window.
target_sources(tolvane_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewPaintTest.cpp)

# Painting links JUCE's graphics code, and with it the image readers; a
# system JUCE takes those from the system's libpng and libjpeg, which only
# targets made by juce_add_* get on their own.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(tolvane_tests PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
