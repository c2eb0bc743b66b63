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
    Source/plugin/EditorFeed.cpp
    Source/plugin/EditorFeed.h
    Source/plugin/FiniteParameters.cpp
    Source/plugin/FiniteParameters.h
    Source/plugin/MessageLoopHold.cpp
    Source/plugin/MessageLoopHold.h
    Source/plugin/OutputStage.cpp
    Source/plugin/OutputStage.h
    Source/plugin/ParameterTable.h
    Source/plugin/PluginProcessor.cpp
    Source/plugin/PluginProcessor.h
    Source/plugin/Presets.cpp
    Source/plugin/Presets.h
    Source/plugin/StateCodec.cpp
    Source/plugin/StateCodec.h
    Source/ui/EditorColours.h
    Source/ui/PluginEditor.cpp
    Source/ui/PluginEditor.h
    Source/ui/PresetBar.cpp
    Source/ui/PresetBar.h
    Source/ui/UiKit.cpp
    Source/ui/UiKit.h
    Source/ui/UiKitPainting.h
    Source/ui/UiKitWidgets.cpp
    Source/ui/WordMap.cpp
    Source/ui/WordMap.h
    Source/JuceCompat.h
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
