set(ELOCITA_LV2_URI "https://orvex.audio/plugins/elocita")

set(ELOCITA_FORMATS VST3 LV2 Standalone)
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
    LV2URI ${ELOCITA_LV2_URI}
    FORMATS ${ELOCITA_FORMATS})

# Our part of the plug-in target, which also compiles JUCE's plug-in client code: an object library
# of its own carries our warning flags.
add_library(elocita_plugin_entry OBJECT Source/plugin/PluginEntry.cpp)
target_link_libraries(elocita_plugin_entry PRIVATE elocita_core elocita_warnings)
set_target_properties(elocita_plugin_entry PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
target_link_libraries(Elocita PRIVATE elocita_plugin_entry)

# JUCE-7.0.5: Debian's JUCE 7.0.5 ignores LV2URI and falls back to the product name.
target_compile_definitions(Elocita PUBLIC JucePlugin_LV2URI="${ELOCITA_LV2_URI}")

target_link_libraries(Elocita PUBLIC elocita_core)

# JUCE-7.0.5: A host may unload the library as soon as the last instance is gone. JUCE stops its threads
# (the timer's, the plug-in's message loop) without joining them, so a thread can still be on
# its way out through the library's code when the host unmaps it, and the host crashes. The
# library stays loaded once loaded; loading it again finds it in place.
if(UNIX AND NOT APPLE)
    foreach(format VST3 LV2)
        if(TARGET Elocita_${format})
            target_link_options(Elocita_${format} PRIVATE -Wl,-z,nodelete)
        endif()
    endforeach()
endif()

# JUCE's helper writes the LV2 Turtle files after linking; correct them right after it.
add_custom_command(TARGET Elocita_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBUNDLE=$<TARGET_FILE_DIR:Elocita_LV2> -DURI=${ELOCITA_LV2_URI}
            -DPARAMETER_TABLE=${CMAKE_CURRENT_SOURCE_DIR}/Source/plugin/ParameterTable.h
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/FixLv2Ttl.cmake
    VERBATIM)

# JUCE's LV2 build step loads the finished plug-in into juce_lv2_helper to write its TTL files; a
# plug-in built with a sanitizer only loads into a process that already has that runtime.
if(TARGET juce_lv2_helper)
    if(ELOCITA_SANITIZE)
        target_link_options(juce_lv2_helper PRIVATE -fsanitize=address,undefined)
    endif()
    if(ELOCITA_TSAN)
        target_link_options(juce_lv2_helper PRIVATE -fsanitize=thread)
    endif()
endif()
