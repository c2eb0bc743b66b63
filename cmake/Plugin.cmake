set(ELOCITA_FORMATS VST3 Standalone)
if(APPLE)
    list(APPEND ELOCITA_FORMATS AU)
endif()

juce_add_plugin(Elocita
    COMPANY_NAME "ORVEX"
    COMPANY_WEBSITE "https://orvex.audio"
    BUNDLE_ID "audio.orvex.elocita"
    PLUGIN_NAME "ORVEX Elocita"
    PRODUCT_NAME "Elocita"
    DESCRIPTION "Word-by-word vocal clarity"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Orvx
    PLUGIN_CODE Eloc
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Dynamics
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX ORVEX_ElocitaAU
    FORMATS ${ELOCITA_FORMATS})

# Our part of the plug-in target, which also compiles JUCE's plug-in client code: an object library
# of its own carries our warning flags.
add_library(elocita_plugin_entry OBJECT Source/plugin/PluginEntry.cpp)
target_link_libraries(elocita_plugin_entry PRIVATE elocita_core elocita_warnings)
set_target_properties(elocita_plugin_entry PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
target_link_libraries(Elocita PRIVATE elocita_plugin_entry)

target_link_libraries(Elocita PUBLIC elocita_core)

# JUCE-7.0.5: A host may unload the library as soon as the last instance is gone. JUCE stops its threads
# (the timer's, the plug-in's message loop) without joining them, so a thread can still be on
# its way out through the library's code when the host unmaps it, and the host crashes. The
# library stays loaded once loaded; loading it again finds it in place.
if(UNIX AND NOT APPLE)
    target_link_options(Elocita_VST3 PRIVATE -Wl,-z,nodelete)
endif()

# JUCE-7.0.5: The VST3 module's entry point is ours (Source/vst3/Vst3Entry.cpp says why): JUCE's is
# renamed in its wrapper's one source, and ours hands out its component with the checks JUCE's
# wrapper leaves out.
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
    PROPERTIES COMPILE_DEFINITIONS "GetPluginFactory=elocitaJuceGetPluginFactory")
add_library(elocita_vst3_entry OBJECT Source/vst3/Vst3Entry.cpp Source/vst3/Vst3Blocks.cpp Source/vst3/Vst3Blocks.h)
target_link_libraries(elocita_vst3_entry PRIVATE elocita_core elocita_warnings)
target_include_directories(elocita_vst3_entry SYSTEM PRIVATE "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
set_target_properties(elocita_vst3_entry PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
target_link_libraries(Elocita_VST3 PRIVATE elocita_vst3_entry)

# The LV2 bundle is Linux-only.
if(WIN32)
    return()
endif()

# The LV2 bundle is a wrapper of our own (Source/lv2/): JUCE 7.0.5's LV2 client publishes the
# parameters as properties rather than control ports, refuses 8-byte integer options and is
# stereo only. One library holds the stereo and the mono plug-in and their editor; the Turtle
# files are written after linking from the parameter table and the factory presets.
add_executable(elocita_lv2_ttl Source/lv2/MakeTtl.cpp Source/lv2/Lv2Layout.h)
target_link_libraries(elocita_lv2_ttl PRIVATE elocita_core elocita_warnings)
target_compile_definitions(elocita_lv2_ttl PRIVATE
    ELOCITA_VERSION_MINOR=${PROJECT_VERSION_MINOR} ELOCITA_VERSION_MICRO=${PROJECT_VERSION_PATCH})

set(elocita_lv2_bundle "${CMAKE_BINARY_DIR}/Elocita_artefacts/$<CONFIG>/LV2/Elocita.lv2")
add_library(Elocita_LV2 MODULE Source/lv2/Lv2Layout.h Source/lv2/Lv2Plugin.cpp Source/lv2/Lv2Plugin.h
    Source/lv2/Lv2Runtime.cpp Source/lv2/Lv2Runtime.h Source/lv2/Lv2StateText.cpp Source/lv2/Lv2StateText.h Source/lv2/Lv2Ui.cpp)
target_link_libraries(Elocita_LV2 PRIVATE elocita_core elocita_warnings)
set_target_properties(Elocita_LV2 PROPERTIES
    OUTPUT_NAME Elocita
    PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY "${elocita_lv2_bundle}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)
# JUCE-7.0.5: as for the VST3 above: JUCE's threads outlive the last instance. Under the
# sanitizers their runtime is the loading executable's, so the library leaves those symbols open.
if(UNIX AND NOT APPLE)
    target_link_options(Elocita_LV2 PRIVATE -Wl,-z,nodelete)
    if(NOT ELOCITA_SANITIZE AND NOT ELOCITA_FUZZ)
        target_link_options(Elocita_LV2 PRIVATE -Wl,--no-undefined)
    endif()
endif()

# Written again whenever the generator changes (a new row, a new preset), with the library.
set(elocita_lv2_ttl_files manifest.ttl elocita.ttl presets.ttl ui.ttl)
list(TRANSFORM elocita_lv2_ttl_files PREPEND "${elocita_lv2_bundle}/")
add_custom_command(OUTPUT ${elocita_lv2_ttl_files}
    COMMAND elocita_lv2_ttl "${elocita_lv2_bundle}" libElocita.so
    DEPENDS elocita_lv2_ttl
    VERBATIM)
add_custom_target(Elocita_LV2_ttl DEPENDS ${elocita_lv2_ttl_files})
add_dependencies(Elocita_LV2 Elocita_LV2_ttl)
