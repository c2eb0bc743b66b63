# elocita_core: every line of plug-in code, on top of the JUCE libraries (cmake/Juce.cmake).
# The plug-in formats, the renderer, the tests and the benchmarks only link it.

add_library(elocita_core STATIC
    Source/dsp/BandGains.cpp
    Source/dsp/BandGains.h
    Source/dsp/Biquad.cpp
    Source/dsp/Biquad.h
    Source/dsp/BlockSettings.h
    Source/dsp/Engine.cpp
    Source/dsp/Engine.h
    Source/dsp/FrameAnalysis.cpp
    Source/dsp/FrameAnalysis.h
    Source/dsp/FrameHistory.cpp
    Source/dsp/FrameHistory.h
    Source/dsp/Periodicity.cpp
    Source/dsp/Periodicity.h
    Source/dsp/VectorClones.h
    Source/dsp/WordDecisions.cpp
    Source/dsp/WordDecisions.h
    Source/dsp/WordSegmentation.cpp
    Source/dsp/WordSegmentation.h
    Source/EditorFeed.cpp
    Source/EditorFeed.h
    Source/OutputStage.cpp
    Source/OutputStage.h
    Source/PluginProcessor.cpp
    Source/PluginProcessor.h
    Source/StateCodec.cpp
    Source/StateCodec.h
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

# The engine rounds the same in every build: no multiply-add contracted into one fused
# instruction, in any of the clones built for wider vector units either (dsp/VectorClones.h).
# GCC and clang both take the option.
set_source_files_properties(
    Source/dsp/BandGains.cpp
    Source/dsp/Biquad.cpp
    Source/dsp/Engine.cpp
    Source/dsp/FrameAnalysis.cpp
    Source/dsp/FrameHistory.cpp
    Source/dsp/Periodicity.cpp
    Source/dsp/WordDecisions.cpp
    Source/dsp/WordSegmentation.cpp
    PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")

target_include_directories(elocita_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/Source)
target_link_libraries(elocita_core PUBLIC elocita_juce elocita_art PRIVATE elocita_warnings)
target_compile_definitions(elocita_core PUBLIC ELOCITA_VERSION_STRING="${PROJECT_VERSION}")

set_target_properties(elocita_core PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
