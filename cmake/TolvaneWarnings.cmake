# One place for the warning set, applied per target so that JUCE's own
# sources keep their defaults.
add_library(tolvane_warnings INTERFACE)
if(MSVC)
    target_compile_options(tolvane_warnings INTERFACE /W4)
else()
    target_compile_options(tolvane_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter)
endif()
