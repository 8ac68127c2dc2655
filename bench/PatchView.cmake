# The patch editor's paint and hit test over a large layout.
add_executable(tolvane_bench_ui ${CMAKE_CURRENT_LIST_DIR}/PatchViewBench.cpp)
target_link_libraries(tolvane_bench_ui PRIVATE tolvane_app tolvane_warnings benchmark::benchmark)

# The simulated device set of the tests (header-only).
target_include_directories(tolvane_bench_ui PRIVATE ${PROJECT_SOURCE_DIR}/tests)
