add_library(elocita_cli_lib STATIC cli/Render.cpp cli/Render.h)
target_include_directories(elocita_cli_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/cli)
target_link_libraries(elocita_cli_lib PUBLIC elocita_core)
set_source_files_properties(cli/Render.cpp cli/main.cpp PROPERTIES COMPILE_OPTIONS "${ELOCITA_WARNINGS}")

add_executable(elocita cli/main.cpp)
target_link_libraries(elocita PRIVATE elocita_cli_lib)

# Developer tool for the DAW tests: matches a DAW's export against the processor.
add_executable(elocita_export_match tools/ExportMatch.cpp)
target_link_libraries(elocita_export_match PRIVATE elocita_cli_lib)
set_source_files_properties(tools/ExportMatch.cpp PROPERTIES COMPILE_OPTIONS "${ELOCITA_WARNINGS}")
