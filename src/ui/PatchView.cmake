# The patch editor: model, geometry and hit testing; painting and meters.
target_sources(tolvane_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PatchView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchGeometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewPaint.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PathRaster.cpp)

# The mouse and key handlers live in the interaction fragment once it exists;
# until then they are listed here so that the class links.
if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/PatchViewInteraction.cmake)
    target_sources(tolvane_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PatchViewMouse.cpp)
endif()
