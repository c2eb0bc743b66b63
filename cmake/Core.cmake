# elocita_core: every line of plug-in code, on top of the JUCE libraries (cmake/Juce.cmake).
# The plug-in formats, the renderer, the tests and the benchmarks only link it.

add_library(elocita_core STATIC
    Source/EditorFeed.cpp
    Source/EditorFeed.h
    Source/Engine.cpp
    Source/Engine.h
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

target_include_directories(elocita_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/Source)
target_link_libraries(elocita_core PUBLIC elocita_juce elocita_art PRIVATE elocita_warnings)
target_compile_definitions(elocita_core PUBLIC ELOCITA_VERSION_STRING="${PROJECT_VERSION}")

set_target_properties(elocita_core PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
