# The rack artwork. Resources/ArtGenerator.cpp draws the PNGs; they are committed, and the build
# compiles them into the namespace OrvexArt. Regenerate them with:
#     ninja -C build elocita_artgen && build/elocita_artgen Resources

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

# JUCE 7's step only watches its list of file names; make it rerun when a picture changes.
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_elocita_art/JuceLibraryCode/BinaryData1.cpp
    APPEND DEPENDS ${ELOCITA_ART_FILES})

add_executable(elocita_artgen Resources/ArtGenerator.cpp)
target_link_libraries(elocita_artgen PRIVATE elocita_core elocita_warnings)
