# Installation where Linux hosts look for plug-ins, under the prefix:
#     lib/vst3/Elocita.vst3   lib/lv2/Elocita.lv2   bin/elocita   bin/elocita-standalone
# and a Debian package of the same under /usr (scripts/package.sh).
include(GNUInstallDirs)

# The plug-in folders are fixed by the formats (lib, not the multiarch libdir).
get_target_property(elocita_vst3_bundle Elocita_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
install(DIRECTORY "${elocita_vst3_bundle}" DESTINATION lib/vst3
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(DIRECTORY "$<TARGET_FILE_DIR:Elocita_LV2>" DESTINATION lib/lv2
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS elocita RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# "Elocita" beside "elocita" would differ only in case.
install(PROGRAMS "$<TARGET_FILE:Elocita_Standalone>" DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME elocita-standalone)

# Installed binaries carry no symbols (the build tree keeps them).
foreach(binary bin/elocita bin/elocita-standalone lib/lv2/Elocita.lv2/libElocita.so
               lib/vst3/Elocita.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux/Elocita.so)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${binary}\")")
endforeach()

# Documentation as Debian lays it out: compressed reproducibly (gzip -9n).
set(elocita_docs "${CMAKE_CURRENT_BINARY_DIR}/docs")
add_custom_command(OUTPUT "${elocita_docs}/changelog.gz" "${elocita_docs}/elocita.1.gz" "${elocita_docs}/elocita-standalone.1.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${elocita_docs}"
    COMMAND gzip -9nc "${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog" > "${elocita_docs}/changelog.gz"
    COMMAND gzip -9nc "${CMAKE_CURRENT_SOURCE_DIR}/packaging/elocita.1" > "${elocita_docs}/elocita.1.gz"
    COMMAND gzip -9nc "${CMAKE_CURRENT_SOURCE_DIR}/packaging/elocita-standalone.1" > "${elocita_docs}/elocita-standalone.1.gz"
    DEPENDS packaging/changelog packaging/elocita.1 packaging/elocita-standalone.1
    VERBATIM)
add_custom_target(elocita_docs ALL DEPENDS "${elocita_docs}/changelog.gz" "${elocita_docs}/elocita.1.gz" "${elocita_docs}/elocita-standalone.1.gz")
install(FILES packaging/copyright "${elocita_docs}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/elocita)
install(FILES "${elocita_docs}/elocita.1.gz" "${elocita_docs}/elocita-standalone.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME elocita)
set(CPACK_PACKAGE_VENDOR ORVEX)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "ORVEX <support@orvex.audio>")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "word-by-word vocal clarity plug-in (VST3, LV2, standalone)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Elocita makes a recorded or live voice easier to understand. With a 0.2 s
lookahead it evens out words, lifts fading word endings and unvoiced starts,
tames sibilance and plosives only while they sound and turns breaths down.

This package holds the VST3 and LV2 plug-ins, the standalone application and
elocita, a command-line renderer that runs the same processing over files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvex.audio")
# Linked libraries come from dpkg-shlibdeps; JUCE opens the X11 libraries at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
# Without a font the editor draws no text; the standalone can use JACK.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, libjack-jackd2-0 | libjack0")
include(CPack)
