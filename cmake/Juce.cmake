# JUCE's modules, compiled once into static libraries of their own with JUCE's own settings (none of
# our warning flags), in two layers:
#     elocita_juce_graphics   juce_core, juce_events, juce_graphics: all the artwork draws with
#     elocita_juce            the rest the plug-in uses, on top of the first
# Linking a juce::juce_* module target compiles that module's sources (and its dependencies') into
# the linking target. These libraries take the sources of the modules named and hand on only the
# include paths, definitions and system libraries, so our targets compile nothing of JUCE's.

# The module settings: every target that includes a JUCE header must see the same ones.
add_library(elocita_juce_config INTERFACE)
target_compile_definitions(elocita_juce_config INTERFACE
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
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_link_libraries(elocita_juce_config INTERFACE juce::juce_recommended_config_flags)

# Sanitizer and fuzzer instrumentation, for JUCE and our code alike (see ELOCITA_SANITIZE, ELOCITA_TSAN
# and cmake/Fuzz.cmake). Every JUCE library links it, so everything linking JUCE is built the same way.
add_library(elocita_instrumentation INTERFACE)
if(ELOCITA_SANITIZE)
    target_compile_options(elocita_instrumentation INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(elocita_instrumentation INTERFACE -fsanitize=address,undefined)
endif()
if(ELOCITA_ASSERTIONS)
    # -U comes after the modules' -DNDEBUG=1 on the command line. JUCE_DEBUG follows from NDEBUG's
    # absence; the header makes a failed jassert abort where JUCE would only log it.
    target_compile_options(elocita_instrumentation INTERFACE -UNDEBUG -U_NDEBUG
        "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/tools/sanitizers/FailOnAssertion.h>")
endif()
if(ELOCITA_TSAN)
    target_compile_options(elocita_instrumentation INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(elocita_instrumentation INTERFACE -fsanitize=thread)
endif()

#     elocita_add_juce_library(<name> MODULES <juce modules> LINK <libraries for its users>)
# Compiles the named modules, and only those: the modules they depend on must come in through LINK.
function(elocita_add_juce_library name)
    cmake_parse_arguments(arg "" "" "MODULES;LINK" ${ARGN})
    get_property(juce_modules GLOBAL PROPERTY _juce_module_names)
    add_library(${name} STATIC)
    foreach(module IN LISTS arg_MODULES)
        get_target_property(sources juce::${module} INTERFACE_SOURCES)
        target_sources(${name} PRIVATE ${sources})
        foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_FEATURES)
            get_target_property(values juce::${module} INTERFACE_${property})
            if(values)
                set_property(TARGET ${name} APPEND PROPERTY ${property} "${values}")
                set_property(TARGET ${name} APPEND PROPERTY INTERFACE_${property} "${values}")
            endif()
        endforeach()
        # System libraries and header-only targets; another module would bring its sources along.
        get_target_property(links juce::${module} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^juce::" "" bare "${link}")
            if(NOT bare IN_LIST juce_modules)
                target_link_libraries(${name} PUBLIC ${link})
            endif()
        endforeach()
    endforeach()
    target_link_libraries(${name} PUBLIC ${arg_LINK} elocita_instrumentation)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# The PNG and JPEG libraries JUCE's image loaders use (the Debian modules leave out their own
# copies). JUCE's CMake makes this target on Linux only; for Windows it comes from the cross-built
# prefix (cmake/windows/Windows.cmake).
if(WIN32)
    set(ELOCITA_IMAGE_LIBS elocita_windows_images)
else()
    set(ELOCITA_IMAGE_LIBS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

elocita_add_juce_library(elocita_juce_graphics
    MODULES juce_core juce_events juce_graphics
    LINK elocita_juce_config ${ELOCITA_IMAGE_LIBS})

elocita_add_juce_library(elocita_juce
    MODULES juce_data_structures juce_gui_basics juce_gui_extra juce_audio_basics juce_audio_devices
            juce_audio_formats juce_audio_processors juce_audio_utils juce_dsp
    LINK elocita_juce_graphics PkgConfig::ELOCITA_CODECS)
