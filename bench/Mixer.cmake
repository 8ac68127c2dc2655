# One benchmark program for the whole project; other areas add their sources
# to it. Its main (in MixerBench.cpp) also prints the mixer's cost ratio.
add_executable(tolvane_bench ${CMAKE_CURRENT_LIST_DIR}/MixerBench.cpp)
target_link_libraries(tolvane_bench PRIVATE tolvane_device tolvane_warnings benchmark::benchmark)
