# Gestures and menus of the patch editor, fed to the view without a window.
target_sources(tolvane_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewMenusTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewMouseTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatchViewKeysTest.cpp)

# The real program on the simulated studio, driven with xdotool on a virtual
# display of its own. Only one instance runs per machine, hence the lock.
if(TARGET Tolvane AND NOT APPLE)
    add_test(NAME PatchEditorEndToEnd
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/patch_editor_e2e.sh $<TARGET_FILE:Tolvane> ${PROJECT_SOURCE_DIR})
    set_tests_properties(PatchEditorEndToEnd PROPERTIES TIMEOUT 300 RESOURCE_LOCK TolvaneInstance)
    # The same program driven with the keyboard alone.
    add_test(NAME PatchEditorKeysEndToEnd
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/patch_editor_keys_e2e.sh $<TARGET_FILE:Tolvane> ${PROJECT_SOURCE_DIR})
    set_tests_properties(PatchEditorKeysEndToEnd PROPERTIES TIMEOUT 300 RESOURCE_LOCK TolvaneInstance)
endif()
