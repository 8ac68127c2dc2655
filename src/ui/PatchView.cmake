# The patch editor: model, geometry and hit testing; painting, the cable layer and meters.
target_sources(tolvane_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PatchView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchGeometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewPaint.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewCables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CableRaster.cpp)

# The mouse and key handlers live in the interaction fragment once it exists;
# until then they are listed here so that the class links.
if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/PatchViewInteraction.cmake)
    target_sources(tolvane_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PatchViewMouse.cpp)
endif()

# The cable raster checks what comes in and then works on finite numbers
# only, taking square roots of sums of squares: told so, the compiler takes
# several pixels at once.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/CableRaster.cpp PROPERTIES
        COMPILE_OPTIONS "-fno-math-errno;-ffinite-math-only;-fno-signed-zeros")
endif()
