find_package(benchmark REQUIRED)

add_executable(elocita_bench bench/ProcessBlockBench.cpp bench/EditorPaintBench.cpp)
# The continuous-speech input is the tests' own signal (elocita_test_support); the voice input is
# read from Resources/.
target_link_libraries(elocita_bench PRIVATE elocita_test_support elocita_core benchmark::benchmark elocita_warnings)
target_compile_definitions(elocita_bench PRIVATE ELOCITA_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")

# The yardstick of --measure's cost: reading a file and metering it with libebur128.
add_executable(elocita_meter_bench bench/MeterBench.cpp)
target_link_libraries(elocita_meter_bench PRIVATE elocita_juce PkgConfig::ELOCITA_EBUR128 elocita_warnings)
