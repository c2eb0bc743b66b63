# The rack artwork. elocita_artwork (tools/Artwork.cpp) draws the PNGs and the art generator
# (cmake/Tools.cmake) writes them; they are committed, and the build compiles them into the
# namespace OrvexArt. Regenerate them with:
#     cmake --build build --target elocita_artgen && build/elocita_artgen Resources

# Alphabetical by resource name: the generated lists keep this order.
set(ELOCITA_ART_FILES
    ${CMAKE_CURRENT_SOURCE_DIR}/Resources/button_down.png
    ${CMAKE_CURRENT_SOURCE_DIR}/Resources/button_up.png
    ${CMAKE_CURRENT_SOURCE_DIR}/Resources/lamp_glow.png
    ${CMAKE_CURRENT_SOURCE_DIR}/Resources/lamp_off.png
    ${CMAKE_CURRENT_SOURCE_DIR}/Resources/rack_knob.png
    ${CMAKE_CURRENT_SOURCE_DIR}/Resources/rack_plate.png
    ${CMAKE_CURRENT_SOURCE_DIR}/Resources/recess2.png
    ${CMAKE_CURRENT_SOURCE_DIR}/Resources/screw.png)

juce_add_binary_data(elocita_art NAMESPACE OrvexArt HEADER_NAME OrvexArt.h SOURCES ${ELOCITA_ART_FILES})
set_target_properties(elocita_art PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# JUCE-7.0.5: JUCE 7's step only watches its list of file names; make it rerun when a picture changes.
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_elocita_art/JuceLibraryCode/BinaryData1.cpp
    APPEND DEPENDS ${ELOCITA_ART_FILES})

# The drawing code alone, for the art generator and for the test that compares the embedded pictures
# with it: it needs JUCE's graphics and nothing of the plug-in's library, which embeds its output.
add_library(elocita_artwork STATIC tools/Artwork.cpp tools/Artwork.h)
target_include_directories(elocita_artwork PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tools)
target_link_libraries(elocita_artwork PUBLIC elocita_juce_graphics PRIVATE elocita_warnings)
