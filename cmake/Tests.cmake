find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(elocita_tests
    tests/TestMain.cpp
    tests/TestSignals.h
    tests/AllocationCounter.cpp
    tests/AllocationCounter.h
    tests/ProcessorTest.cpp
    tests/PipelineTest.cpp
    tests/CliTest.cpp
    tests/PresetsTest.cpp
    tests/StateTest.cpp
)
target_link_libraries(elocita_tests PRIVATE elocita_core elocita_cli_lib GTest::gtest)
target_compile_definitions(elocita_tests PRIVATE
    ELOCITA_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    ELOCITA_CLI_PATH="$<TARGET_FILE:elocita>")
add_dependencies(elocita_tests elocita)
gtest_discover_tests(elocita_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# Hosts the built plug-ins the way a DAW does. JUCE's hosting classes are compiled here on their
# own, with hosting switched on, rather than linking the plug-in's library.
add_executable(elocita_host_tests tests/host/HostTest.cpp)
target_link_libraries(elocita_host_tests PRIVATE
    juce::juce_audio_processors
    juce::juce_audio_utils
    PkgConfig::ELOCITA_CODECS
    juce::juce_recommended_config_flags
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    GTest::gtest)
target_compile_definitions(elocita_host_tests PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    ELOCITA_VST3_BINARY="$<TARGET_FILE:Elocita_VST3>"
    ELOCITA_LV2_DIR="$<TARGET_FILE_DIR:Elocita_LV2>")
set_source_files_properties(tests/host/HostTest.cpp PROPERTIES COMPILE_OPTIONS "${ELOCITA_WARNINGS}")
add_dependencies(elocita_host_tests Elocita_VST3 Elocita_LV2)
gtest_discover_tests(elocita_host_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
set_source_files_properties(tests/PresetsTest.cpp tests/StateTest.cpp PROPERTIES COMPILE_OPTIONS "${ELOCITA_WARNINGS}")
