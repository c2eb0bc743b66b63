# libFuzzer targets (clang only). Configure a build of their own with -DELOCITA_FUZZ=ON, so that
# JUCE and our sources are compiled with the coverage instrumentation the fuzzer steers by.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ELOCITA_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
endif()

target_compile_options(elocita_instrumentation INTERFACE -fsanitize=fuzzer-no-link)

foreach(target state audio_file)
    if(target STREQUAL "state")
        set(source fuzz/StateFuzz.cpp)
    else()
        set(source fuzz/AudioFileFuzz.cpp)
    endif()
    add_executable(elocita_fuzz_${target} ${source})
    target_link_libraries(elocita_fuzz_${target} PRIVATE elocita_core elocita_warnings)
    target_link_options(elocita_fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()
