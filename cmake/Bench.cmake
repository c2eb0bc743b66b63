find_package(benchmark REQUIRED)

add_executable(elocita_bench bench/ProcessBlockBench.cpp)
target_link_libraries(elocita_bench PRIVATE elocita_core benchmark::benchmark)
set_source_files_properties(bench/ProcessBlockBench.cpp PROPERTIES COMPILE_OPTIONS "${ELOCITA_WARNINGS}")
