find_package(GTest REQUIRED)
include(GoogleTest)

# The Windows tests run under Wine, which sees this machine's root as drive Z:.
if(WIN32)
    set(elocita_test_drive "Z:")
else()
    set(elocita_test_drive "")
endif()

#     elocita_add_test_main(<name> <support library>)
# The tests' main (tests/support/TestMain.cpp), over the JUCE the support library brings. An object
# library, so that each test binary links it whole rather than picking it from an archive.
function(elocita_add_test_main name support)
    add_library(${name} OBJECT EXCLUDE_FROM_ALL tests/support/TestMain.cpp)
    target_link_libraries(${name} PUBLIC ${support} GTest::gtest PRIVATE elocita_warnings)
endfunction()

elocita_add_test_main(elocita_test_main elocita_test_support)

add_executable(elocita_tests
    tests/EngineTestAccess.h
    tests/ReferenceDecisions.h
    tests/ReferenceEngine.h
    tests/ProcessorTest.cpp
    tests/PipelineTest.cpp
    tests/EngineTest.cpp
    tests/WordDecisionsTest.cpp
    tests/WordsHeardTest.cpp
    tests/ProcessorRuns.h
    tests/SoundTest.cpp
    tests/EditorFeedTest.cpp
    tests/OutputStageTest.cpp
    tests/NonFiniteInputTest.cpp
    tests/BadValuesTest.cpp
    tests/BypassTest.cpp
    tests/BandSplitTest.cpp
    tests/CliTest.cpp
    tests/CliFilesTest.cpp
    tests/CliLoudnessTest.cpp
    tests/CliTestFiles.h
    tests/CliIntegrityTest.cpp
    tests/CliReadTest.cpp
    tests/CliStopTest.cpp
    tests/CliEdgeTest.cpp
    tests/CliReaderGuardTest.cpp
    tests/CliInputChangeTest.cpp
    tests/CliMeterTest.cpp
    tests/CliFormatsTest.cpp
    tests/CliNamesTest.cpp
    tests/CliValuesTest.cpp
    tests/RiffChunksTest.cpp
    tests/TruePeakLimiterTest.cpp
    tests/LevelerTest.cpp
    tests/SpeechCompressorTest.cpp
    tests/LevelerEpisodesTest.cpp
    tests/EnergyMapTest.cpp
    tests/ArtworkTest.cpp
    tests/UiKitTest.cpp
    tests/UiKitTestAsserts.h
    tests/TandemLookTest.cpp
    tests/UiKitWidgetsTest.cpp
    tests/EditorTest.cpp
    tests/WordMapTest.cpp
    tests/PresetBarTest.cpp
    tests/PresetsTest.cpp
    tests/StateTest.cpp
    tests/LV2AnnounceTest.cpp
    tests/RealtimeTest.cpp
    tests/ConcurrencyTest.cpp
)
# On Windows: the renderer's tests (and the leveler's, the compressor's and the words-heard tests,
# which render through it) run it as a child process through fork and exec and check POSIX
# signals, links and descriptors, and the real-time check interposes the C library, which a
# Windows executable cannot; scripts/ci-windows.sh runs elocita.exe against the Linux renderer
# instead.
if(WIN32)
    get_target_property(elocita_test_sources elocita_tests SOURCES)
    list(FILTER elocita_test_sources EXCLUDE REGEX
        "tests/(Cli[A-Za-z]*Test|LevelerTest|LevelerEpisodesTest|SpeechCompressorTest|WordsHeardTest|RealtimeTest)\\.cpp$")
    set_property(TARGET elocita_tests PROPERTY SOURCES ${elocita_test_sources})
endif()
target_link_libraries(elocita_tests PRIVATE elocita_test_main elocita_test_support elocita_test_allocations
    elocita_core elocita_cli_lib elocita_artwork GTest::gtest nlohmann_json::nlohmann_json elocita_warnings ${CMAKE_DL_LIBS})
# The real-time check runs the LV2 library with its editor open (tests/lv2's host).
target_include_directories(elocita_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/lv2)
target_compile_definitions(elocita_tests PRIVATE
    ELOCITA_SOURCE_DIR="${elocita_test_drive}${CMAKE_CURRENT_SOURCE_DIR}"
    ELOCITA_CLI_PATH="${elocita_test_drive}$<TARGET_FILE:elocita>")
add_dependencies(elocita_tests elocita)
if(NOT WIN32)
    target_compile_definitions(elocita_tests PRIVATE ELOCITA_LV2_DIR="$<TARGET_FILE_DIR:Elocita_LV2>")
    add_dependencies(elocita_tests Elocita_LV2)
endif()
# The Windows tests run under Wine from scripts/ci-windows.sh, not through ctest.
if(NOT WIN32)
    gtest_discover_tests(elocita_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()

# Hosts the built plug-ins the way a DAW does. JUCE is compiled a second time for it, with hosting
# switched on, rather than linking the plug-in's library; the vendored pluginval links the same
# library (cmake/Pluginval.cmake), which is why LADSPA hosting is on too.
# The editors opened while processing need the host-like X error handling of the tests' main, so
# its support library is compiled once more over this JUCE.
add_library(elocita_host_juce_config INTERFACE)
# LV2 is built for Linux only, and hosted there only.
if(WIN32)
    set(elocita_host_lv2 0)
else()
    set(elocita_host_lv2 1)
endif()
target_compile_definitions(elocita_host_juce_config INTERFACE
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=${elocita_host_lv2}
    JUCE_PLUGINHOST_LADSPA=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_link_libraries(elocita_host_juce_config INTERFACE juce::juce_recommended_config_flags)
elocita_add_juce_library(elocita_host_juce
    MODULES juce_core juce_events juce_graphics juce_data_structures juce_gui_basics juce_gui_extra
            juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils
    LINK elocita_host_juce_config ${ELOCITA_IMAGE_LIBS} PkgConfig::ELOCITA_CODECS)
set_target_properties(elocita_host_juce PROPERTIES POSITION_INDEPENDENT_CODE FALSE
    VISIBILITY_INLINES_HIDDEN FALSE C_VISIBILITY_PRESET default CXX_VISIBILITY_PRESET default)

elocita_add_x_errors(elocita_host_test_support elocita_host_juce)
elocita_add_test_main(elocita_host_test_main elocita_host_test_support)

add_executable(elocita_host_tests tests/host/HostTest.cpp)
target_link_libraries(elocita_host_tests PRIVATE elocita_host_test_main elocita_host_test_support elocita_host_juce
    GTest::gtest elocita_warnings)
target_compile_definitions(elocita_host_tests PRIVATE
    ELOCITA_VST3_BINARY="${elocita_test_drive}$<TARGET_FILE:Elocita_VST3>"
    ELOCITA_HOST_FIXTURES="${elocita_test_drive}${CMAKE_CURRENT_SOURCE_DIR}/tests/host/fixtures")
target_include_directories(elocita_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Source)
add_dependencies(elocita_host_tests Elocita_VST3)
if(NOT WIN32)
    target_sources(elocita_host_tests PRIVATE tests/host/Lv2BundleTest.cpp)
    target_compile_definitions(elocita_host_tests PRIVATE ELOCITA_LV2_DIR="$<TARGET_FILE_DIR:Elocita_LV2>")
    add_dependencies(elocita_host_tests Elocita_LV2)
endif()
# The plug-ins built under a sanitizer need its runtime in the host that loads them: the JUCE
# library brings the same instrumentation as the plug-in's.
if(NOT WIN32)
    gtest_discover_tests(elocita_host_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()


# Renders a file through the built VST3, for comparing the Windows build with the Linux one
# (scripts/ci-windows.sh). Built only when asked for.
add_executable(elocita_vst3_render EXCLUDE_FROM_ALL tests/host/Vst3Render.cpp)
target_link_libraries(elocita_vst3_render PRIVATE elocita_host_juce elocita_warnings)
add_dependencies(elocita_vst3_render Elocita_VST3)

# The tests the thread sanitizer runs (scripts/ci-sanitizers.sh), in a binary of their own, so that
# the sanitizer's build compiles three test files rather than every one. Built only when asked for.
add_executable(elocita_threaded_tests EXCLUDE_FROM_ALL
    tests/EditorFeedTest.cpp
    tests/EditorTest.cpp
    tests/ConcurrencyTest.cpp)
target_link_libraries(elocita_threaded_tests PRIVATE elocita_test_main elocita_test_support elocita_test_allocations
    elocita_core elocita_artwork GTest::gtest elocita_warnings)
target_compile_definitions(elocita_threaded_tests PRIVATE ELOCITA_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")

include(cmake/Pluginval.cmake)

if(WIN32)
    return()
endif()

# The LV2 library called directly with features made in the test, against the processor.
add_executable(elocita_lv2_tests tests/lv2/Lv2TestHost.h tests/lv2/Lv2PluginTest.cpp tests/lv2/Lv2HostAbuseTest.cpp
    tests/lv2/Lv2PortOrderTest.cpp)
target_link_libraries(elocita_lv2_tests PRIVATE elocita_test_main elocita_test_support elocita_test_allocations
    elocita_core GTest::gtest elocita_warnings ${CMAKE_DL_LIBS})
target_compile_definitions(elocita_lv2_tests PRIVATE ELOCITA_LV2_DIR="$<TARGET_FILE_DIR:Elocita_LV2>"
    ELOCITA_HOST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/host/fixtures")
add_dependencies(elocita_lv2_tests Elocita_LV2)
gtest_discover_tests(elocita_lv2_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# The VST3 module called through the VST3 interfaces directly, as a host calls them.
add_executable(elocita_vst3_tests tests/vst3/Vst3ComponentTest.cpp tests/vst3/Vst3Harness.cpp tests/vst3/Vst3Harness.h)
target_link_libraries(elocita_vst3_tests PRIVATE elocita_test_main elocita_test_support elocita_test_allocations
    elocita_core GTest::gtest elocita_warnings ${CMAKE_DL_LIBS})
target_include_directories(elocita_vst3_tests SYSTEM PRIVATE "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
target_compile_definitions(elocita_vst3_tests PRIVATE ELOCITA_VST3_BINARY="$<TARGET_FILE:Elocita_VST3>")
add_dependencies(elocita_vst3_tests Elocita_VST3)
gtest_discover_tests(elocita_vst3_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
