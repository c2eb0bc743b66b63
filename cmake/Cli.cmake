pkg_check_modules(ELOCITA_EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(ELOCITA_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)

# By the road of one render (docs/ARCHITECTURE.md): the command line, the formats, the inputs, the
# render, the finishing chain, the outputs, and what they share.
set(ELOCITA_CLI_SOURCES
    cli/command/Options.h
    cli/command/CommandLine.cpp cli/command/CommandLine.h
    cli/command/Batch.cpp cli/command/Batch.h
    cli/command/Measure.cpp cli/command/Measure.h
    cli/formats/ByteOrder.h
    cli/formats/FormatTable.cpp cli/formats/FormatTable.h
    cli/formats/RiffChunks.cpp cli/formats/RiffChunks.h
    cli/input/InputCheck.cpp cli/input/InputCheck.h
    cli/input/FormatChecks.h
    cli/input/WavCheck.cpp
    cli/input/AiffCheck.cpp
    cli/input/FlacCheck.cpp
    cli/input/OggCheck.cpp
    cli/input/Mp3Reader.cpp cli/input/Mp3Reader.h
    cli/input/CutStream.cpp cli/input/CutStream.h
    cli/input/InputWatch.cpp cli/input/InputWatch.h
    cli/render/RenderData.h
    cli/render/OpenedInput.cpp cli/render/OpenedInput.h
    cli/render/ChainReplay.cpp cli/render/ChainReplay.h
    cli/render/Renderer.cpp cli/render/Renderer.h
    cli/render/RenderTargets.cpp cli/render/RenderTargets.h
    cli/render/DcRemover.cpp cli/render/DcRemover.h
    cli/render/InputSurvey.cpp cli/render/InputSurvey.h
    cli/finish/EnergyMap.cpp cli/finish/EnergyMap.h
    cli/finish/FileMeter.cpp cli/finish/FileMeter.h
    cli/finish/GainCurve.cpp cli/finish/GainCurve.h
    cli/finish/Leveler.cpp cli/finish/Leveler.h
    cli/finish/LoudnessMeter.cpp cli/finish/LoudnessMeter.h
    cli/finish/LoudnessPass.cpp cli/finish/LoudnessPass.h
    cli/finish/LoudnessSearch.cpp
    cli/finish/SpeechCompressor.cpp cli/finish/SpeechCompressor.h
    cli/finish/TruePeakLimiter.cpp cli/finish/TruePeakLimiter.h
    cli/output/SafeOutput.h
    cli/output/AudioSink.cpp cli/output/AudioSink.h
    cli/output/WavMetadata.cpp cli/output/WavMetadata.h
    cli/output/SideFiles.cpp cli/output/SideFiles.h
    cli/output/Report.cpp cli/output/Report.h
    cli/output/MapPicture.cpp cli/output/MapPicture.h
    cli/common/Cores.cpp cli/common/Cores.h
    cli/common/FileNames.cpp cli/common/FileNames.h
    cli/common/Text.cpp cli/common/Text.h
    cli/platform/Console.h
    cli/platform/Descriptors.h)

# What each system does its own way (cli/platform/): the console and the command line, reads
# and writes through descriptors, and the signals, path checks and atomic moves of the outputs;
# the file names of common/FileNames.h, which are UTF-16 on Windows.
if(WIN32)
    list(APPEND ELOCITA_CLI_SOURCES
        cli/platform/ConsoleWindows.cpp cli/platform/DescriptorsWindows.cpp cli/platform/SafeOutputWindows.cpp
        cli/common/FileNamesWindows.cpp)
else()
    list(APPEND ELOCITA_CLI_SOURCES
        cli/platform/Console.cpp cli/platform/Descriptors.cpp cli/output/SafeOutput.cpp)
endif()

add_library(elocita_cli_lib STATIC ${ELOCITA_CLI_SOURCES})
target_include_directories(elocita_cli_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/cli)
target_link_libraries(elocita_cli_lib
    PUBLIC elocita_core PkgConfig::ELOCITA_EBUR128
    PRIVATE CLI11::CLI11 nlohmann_json::nlohmann_json PkgConfig::ELOCITA_MPG123 elocita_warnings)

add_executable(elocita cli/main.cpp)
target_link_libraries(elocita PRIVATE elocita_cli_lib elocita_warnings)
if(WIN32)
    # CommandLineToArgvW; a console program with a wide command line.
    target_link_libraries(elocita_cli_lib PRIVATE shell32)
endif()

# GCC 12's -O3 reshapes the true-peak detector's fixed-length loops into code about three times
# slower than what -O2 makes of them.
set_source_files_properties(cli/finish/TruePeakLimiter.cpp PROPERTIES COMPILE_OPTIONS "-O2")
