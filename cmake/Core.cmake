# elocita_core: every line of plug-in code plus the JUCE modules, compiled once.
# The plug-in formats, the renderer, the tests and the benchmarks only link it.

add_library(elocita_core STATIC
    Source/Engine.cpp
    Source/Engine.h
    Source/PluginProcessor.cpp
    Source/PluginProcessor.h
    Source/JuceCompat.h
    Source/ParameterIds.h
    Source/UiKit.cpp
    Source/UiKit.h
    Source/UiKitPainting.h
    Source/UiKitWidgets.cpp
    Source/EditorColours.h
    Source/PluginEditor.cpp
    Source/PluginEditor.h
    Source/WordMap.cpp
    Source/WordMap.h
    Source/PresetBar.cpp
    Source/PresetBar.h
    Source/Presets.cpp
    Source/Presets.h
)

target_include_directories(elocita_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/Source)

target_link_libraries(elocita_core
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_dsp
    PUBLIC
        PkgConfig::ELOCITA_CODECS
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

target_compile_definitions(elocita_core
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_USE_MP3AUDIOFORMAT=1
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        ELOCITA_VERSION_STRING="${PROJECT_VERSION}"
    INTERFACE
        $<TARGET_PROPERTY:elocita_core,COMPILE_DEFINITIONS>)

# Re-export what the modules need so that linkers of the library compile against the same config.
target_include_directories(elocita_core INTERFACE $<TARGET_PROPERTY:elocita_core,INCLUDE_DIRECTORIES>)

set_target_properties(elocita_core PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# Our own sources get the strict warnings; JUCE's module sources keep JUCE's own settings.
set(ELOCITA_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Woverloaded-virtual -Wreorder -Wunused -Wpedantic)
set_source_files_properties(
    Source/Engine.cpp Source/PluginProcessor.cpp Source/Presets.cpp Source/UiKit.cpp Source/UiKitWidgets.cpp
    Source/PluginEditor.cpp Source/WordMap.cpp Source/PresetBar.cpp
    PROPERTIES COMPILE_OPTIONS "${ELOCITA_WARNINGS}")

if(ELOCITA_SANITIZE)
    target_compile_options(elocita_core PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(elocita_core PUBLIC -fsanitize=address,undefined)
endif()

if(ELOCITA_TSAN)
    target_compile_options(elocita_core PUBLIC -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(elocita_core PUBLIC -fsanitize=thread)
endif()
