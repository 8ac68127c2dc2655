target_sources(tolvane_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PatchbayTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchbayPresetsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchbayUndoTest.cpp)
