# The routing model and its text form.
target_sources(tolvane_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LayoutText.cpp)
