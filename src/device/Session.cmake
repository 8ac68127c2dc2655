# The audio session: devices to running audio.
target_sources(tolvane_device PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Session.cpp)
