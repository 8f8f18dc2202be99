# Cross-builds the tree for 64-bit Windows with Debian's MinGW-w64 (GCC, posix threads); the test
# programs run under Wine through scripts/wine-run.sh.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The libraries Debian has no Windows build of come from scripts/windows-deps.sh, installed in
# TEVRA_WINDOWS_DEPS (default ~/.cache/tevra-windows-deps).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT TEVRA_WINDOWS_DEPS)
  if(DEFINED ENV{TEVRA_WINDOWS_DEPS})
    set(TEVRA_WINDOWS_DEPS $ENV{TEVRA_WINDOWS_DEPS})
  else()
    set(TEVRA_WINDOWS_DEPS $ENV{HOME}/.cache/tevra-windows-deps)
  endif()
endif()
set(TEVRA_WINDOWS_DEPS ${TEVRA_WINDOWS_DEPS} CACHE PATH "Prefix of the Windows builds of the dependencies")
# try_compile projects see the cache only through this list.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEVRA_WINDOWS_DEPS)

# Nothing of the Linux machine is ever found: packages, libraries and headers come from the
# cross compiler's own root and the dependencies' prefix only.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${TEVRA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${TEVRA_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# CTest, gtest_discover_tests and the build-time generators run the Windows programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)

# One self-contained executable: no MinGW runtime DLL has to sit beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
