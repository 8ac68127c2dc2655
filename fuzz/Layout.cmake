# Fuzzes the layout text reader; every property is checked inside the target.
# The reader lives in tolvane_core, so that library gets the coverage
# instrumentation too: without it libFuzzer would be searching blind.
target_compile_options(tolvane_core PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
target_link_options(tolvane_core INTERFACE -fsanitize=address,undefined)

add_executable(tolvane_fuzz_layout ${CMAKE_CURRENT_LIST_DIR}/FuzzLayout.cpp)
target_compile_options(tolvane_fuzz_layout PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(tolvane_fuzz_layout PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(tolvane_fuzz_layout PRIVATE tolvane_core tolvane_warnings)
