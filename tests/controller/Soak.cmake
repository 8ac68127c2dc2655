# The hot-plug soak: the real controller on the simulated hardware with the
# simulation's clock running the audio. Seed and length from TOLVANE_SOAK_SEED
# and TOLVANE_SOAK_EVENTS.
target_sources(tolvane_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SoakTest.cpp)
