# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix threads), against the static
# libraries scripts/build-windows-deps.sh leaves in ELOCITA_WINDOWS_PREFIX. Nothing from the
# build machine's /usr/include or /usr/lib may reach the cross compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(elocita_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${elocita_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${elocita_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${elocita_mingw}-windres)
set(CMAKE_AR ${elocita_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${elocita_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ELOCITA_WINDOWS_PREFIX)
    set(ELOCITA_WINDOWS_PREFIX "$ENV{ELOCITA_WINDOWS_PREFIX}")
endif()
# Try-compile projects get the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ELOCITA_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${ELOCITA_WINDOWS_PREFIX}" /usr/${elocita_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: an import library would make the binaries need a DLL beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(ENV{PKG_CONFIG_LIBDIR} "${ELOCITA_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_USE_STATIC_LIBS ON)

# A plug-in DLL cannot count on libstdc++, libgcc or winpthread beside the host.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
