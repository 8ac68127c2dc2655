# JUCE 7: a checkout named by TOLVANE_JUCE_DIR, else the system's package
# (Debian's juce-modules-source), else on macOS a pinned release.
if(TOLVANE_JUCE_DIR)
    add_subdirectory("${TOLVANE_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
else()
    # No version is asked for: the Debian package's version file rejects "7".
    find_package(JUCE CONFIG QUIET)
    if(NOT JUCE_FOUND)
        if(APPLE)
            include(FetchContent)
            FetchContent_Declare(juce
                GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
                GIT_TAG 7.0.12
                GIT_SHALLOW TRUE)
            FetchContent_MakeAvailable(juce)
        else()
            message(FATAL_ERROR "JUCE 7 was not found. Run scripts/setup, or set TOLVANE_JUCE_DIR to a JUCE 7 checkout.")
        endif()
    endif()
endif()
