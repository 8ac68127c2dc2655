# The patch editor's geometry, hit testing, painting and meters, without a window.
target_sources(tolvane_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewPaintTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CableRasterTest.cpp)

