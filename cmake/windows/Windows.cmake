# What the Windows build (cmake/windows/Toolchain.cmake, scripts/build-windows.sh) needs that
# JUCE's CMake and Debian's packages give only on Linux.

# JUCE-7.0.5: JUCE's CMake makes its image-library target (libpng, libjpeg) on Linux only.
pkg_check_modules(ELOCITA_WINDOWS_IMAGE_DEPS REQUIRED IMPORTED_TARGET libpng libjpeg)
add_library(elocita_windows_images INTERFACE)
target_link_libraries(elocita_windows_images INTERFACE PkgConfig::ELOCITA_WINDOWS_IMAGE_DEPS)
# The image loaders' jpeglib.h goes through cmake/windows/include/jpeglib.h.
target_include_directories(elocita_windows_images BEFORE INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
