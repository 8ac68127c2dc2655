target_sources(tolvane_device PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/MixState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RouteTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mixer.cpp)
