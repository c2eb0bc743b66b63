# Developer tools (tools/). None of them is needed to build or run the tests. They are built with
# everything else, so that they keep compiling, unless ELOCITA_BUILD_TOOLS is off; a tool named as a
# build target is built either way.
if(ELOCITA_BUILD_TOOLS)
    set(elocita_tool_scope "")
else()
    set(elocita_tool_scope EXCLUDE_FROM_ALL)
endif()

# Writes the rack artwork into a folder; Resources/ holds its output (cmake/Art.cmake):
#     build/elocita_artgen Resources
add_executable(elocita_artgen ${elocita_tool_scope} tools/ArtGenerator.cpp)
target_link_libraries(elocita_artgen PRIVATE elocita_artwork elocita_warnings)

# Draws the UI kit the way its tests render it, for the pictures in docs/ui-kit:
#     xvfb-run -a build/elocita_gallery docs/ui-kit
add_executable(elocita_gallery ${elocita_tool_scope} tools/UiKitGallery.cpp)
target_link_libraries(elocita_gallery PRIVATE elocita_test_support elocita_core elocita_warnings)

# Draws the editor over the feed the bundled voice sample leaves, for docs/editor.png:
#     xvfb-run -a build/elocita_screenshot Resources/voice.wav docs/editor.png 9 11
add_executable(elocita_screenshot ${elocita_tool_scope} tools/EditorScreenshot.cpp)
target_link_libraries(elocita_screenshot PRIVATE elocita_core elocita_warnings)

# Matches a DAW's export against the processor, for the DAW tests (scripts/ci-ardour.sh).
add_executable(elocita_export_match ${elocita_tool_scope} tools/ExportMatch.cpp)
target_link_libraries(elocita_export_match PRIVATE elocita_cli_lib elocita_warnings)

# Shows the editor on a display, idle or with a sound file flowing in real time, for
# tools/editor-cpu.sh:
#     tools/editor-cpu.sh build 20
# The X error handling is the tests' (elocita_test_support): the harness stands in for a host too.
add_executable(elocita_editor_cpu ${elocita_tool_scope} tools/EditorCpuHarness.cpp)
target_link_libraries(elocita_editor_cpu PRIVATE elocita_test_support elocita_core elocita_warnings)
