# Sanitizers apply to everything built here, JUCE included, so that a
# report never stops at a library boundary.
if(TOLVANE_ASAN AND TOLVANE_TSAN)
    message(FATAL_ERROR "TOLVANE_ASAN and TOLVANE_TSAN cannot be combined")
endif()

if(TOLVANE_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(TOLVANE_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
