# The hardware layer and the device queries. The simulation is built on every
# platform (every test runs on it); CoreAudio and AVFoundation only on macOS.
target_sources(tolvane_device PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DeviceQueries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedHardware.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedHardwareAggregates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedHardwareCalls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedHardwareIo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedHardwareNotifications.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulatedHardwareProperties.cpp)

if(APPLE)
    target_sources(tolvane_device PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/CoreAudioHardware.cpp
        ${CMAKE_CURRENT_LIST_DIR}/InputAccess.mm)
    # Compiled as C++ with the language switched, so the project need not
    # enable OBJCXX for one small file.
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/InputAccess.mm PROPERTIES
        LANGUAGE CXX
        COMPILE_OPTIONS "-x;objective-c++;-fobjc-arc")
    target_link_libraries(tolvane_device PUBLIC
        "-framework CoreAudio" "-framework CoreFoundation" "-framework AVFoundation" "-framework Foundation")
else()
    target_sources(tolvane_device PRIVATE ${CMAKE_CURRENT_LIST_DIR}/OtherPlatform.cpp)
endif()
