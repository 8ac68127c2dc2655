# Tolvane on a private JACK2 server: the latency it adds and the cost of its
# process thread for the full mesh. A measuring program, run by hand.
if(TARGET PkgConfig::JACK)
    add_executable(tolvane_bench_jack ${CMAKE_CURRENT_LIST_DIR}/JackBench.cpp)
    target_link_libraries(tolvane_bench_jack PRIVATE tolvane_device tolvane_warnings PkgConfig::JACK)
endif()
