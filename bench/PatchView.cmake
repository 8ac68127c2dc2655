# The patch editor's paint and hit test over a large layout.
add_executable(tolvane_bench_ui ${CMAKE_CURRENT_LIST_DIR}/PatchViewBench.cpp)
target_link_libraries(tolvane_bench_ui PRIVATE tolvane_app tolvane_warnings benchmark::benchmark)

# A system JUCE reads images through the system's libpng and libjpeg, which
# only targets made by juce_add_* get on their own.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(tolvane_bench_ui PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# The simulated device set of the tests (header-only).
target_include_directories(tolvane_bench_ui PRIVATE ${PROJECT_SOURCE_DIR}/tests)
