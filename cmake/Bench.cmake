find_package(benchmark REQUIRED)

add_executable(elocita_bench bench/ProcessBlockBench.cpp bench/EditorPaintBench.cpp)
target_link_libraries(elocita_bench PRIVATE elocita_core benchmark::benchmark elocita_warnings)
# The continuous-speech input is the tests' own signal; the voice input is read from Resources/.
target_include_directories(elocita_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_compile_definitions(elocita_bench PRIVATE ELOCITA_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
