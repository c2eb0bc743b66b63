# libFuzzer targets (clang only). Configure a build of their own with -DELOCITA_FUZZ=ON, so that
# JUCE and our sources are compiled with the coverage instrumentation the fuzzer steers by.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ELOCITA_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
endif()

target_compile_options(elocita_instrumentation INTERFACE -fsanitize=fuzzer-no-link)

#     elocita_add_fuzz_target(<name> <source> <libraries>...)
function(elocita_add_fuzz_target name source)
    add_executable(elocita_fuzz_${name} ${source})
    target_link_libraries(elocita_fuzz_${name} PRIVATE ${ARGN} elocita_warnings)
    target_link_options(elocita_fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

elocita_add_fuzz_target(state fuzz/StateFuzz.cpp elocita_core)
elocita_add_fuzz_target(audio_file fuzz/AudioFileFuzz.cpp elocita_core)
# The renderer's reading of its input, through its own checks and readers.
elocita_add_fuzz_target(input fuzz/InputFuzz.cpp elocita_cli_lib)
