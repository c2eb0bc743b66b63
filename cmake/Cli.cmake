pkg_check_modules(ELOCITA_EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(ELOCITA_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)

set(ELOCITA_CLI_SOURCES
    cli/AiffCheck.cpp
    cli/Args.cpp cli/Args.h
    cli/AudioSink.cpp cli/AudioSink.h
    cli/Batch.cpp cli/Batch.h
    cli/ChunkBytes.h
    cli/EnergyMap.cpp cli/EnergyMap.h
    cli/FormatChecks.h
    cli/formats/FormatTable.cpp cli/formats/FormatTable.h
    cli/formats/RiffChunks.cpp cli/formats/RiffChunks.h
    cli/GainCurve.cpp cli/GainCurve.h
    cli/Input.cpp cli/Input.h
    cli/Leveler.cpp cli/Leveler.h
    cli/Loudness.cpp cli/Loudness.h
    cli/Measure.cpp cli/Measure.h
    cli/LoudnessPass.cpp cli/LoudnessPass.h
    cli/LoudnessSearch.cpp
    cli/MapPicture.cpp cli/MapPicture.h
    cli/Mp3Reader.cpp cli/Mp3Reader.h
    cli/Output.cpp cli/Output.h
    cli/Render.cpp cli/Render.h
    cli/RenderTargets.cpp cli/RenderTargets.h
    cli/Report.cpp cli/Report.h
    cli/SideFiles.cpp cli/SideFiles.h
    cli/StreamChecks.cpp
    cli/Text.cpp cli/Text.h
    cli/TruePeakLimiter.cpp cli/TruePeakLimiter.h
    cli/WavCheck.cpp
    cli/WavChunks.cpp cli/WavChunks.h)

add_library(elocita_cli_lib STATIC ${ELOCITA_CLI_SOURCES})
target_include_directories(elocita_cli_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/cli)
target_link_libraries(elocita_cli_lib
    PUBLIC elocita_core PkgConfig::ELOCITA_EBUR128
    PRIVATE CLI11::CLI11 nlohmann_json::nlohmann_json PkgConfig::ELOCITA_MPG123 elocita_warnings)

add_executable(elocita cli/main.cpp)
target_link_libraries(elocita PRIVATE elocita_cli_lib elocita_warnings)

# GCC 12's -O3 reshapes the true-peak detector's fixed-length loops into code about three times
# slower than what -O2 makes of them.
set_source_files_properties(cli/TruePeakLimiter.cpp PROPERTIES COMPILE_OPTIONS "-O2")
