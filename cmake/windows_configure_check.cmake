# Configures the program for Windows, on this machine and without building anything: every
# CMakeLists.txt of the program must pass its Windows branch (the cross build itself, make
# windows, needs the cross compiler and the Windows libraries; this needs neither). A copy of the
# program's tree gets a stub source in each capability's windows/ folder, so that one still being
# written does not stop it (and a stand-in pkg-config file for the Windows name of hidapi);
# configuring must then run to its end. Without the stubs (TEVRA_WINDOWS_STUBS=OFF) a capability
# whose Windows folder is empty stops it, named.
#
#   cmake -DTEVRA_WINDOWS_ROOT=<source tree> -DTEVRA_WINDOWS_WORK=<scratch folder>
#         [-DTEVRA_WINDOWS_ARCH=<the machine's library architecture, x86_64-linux-gnu say>]
#         [-DTEVRA_WINDOWS_STUBS=OFF] -P cmake/windows_configure_check.cmake
# Only configuring is checked: generating then complains that the machine's own shared libraries
# have no import libraries, which a Windows machine would have.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/source_rules.cmake)
tevra_rule_require("windows configure check" TEVRA_WINDOWS_ROOT TEVRA_WINDOWS_WORK)
set(work ${TEVRA_WINDOWS_WORK})
file(REMOVE_RECURSE ${work})
# The parts of the tree the program's configuration reads.
foreach(part cmake src app_config tools frontend icons)
  file(COPY ${TEVRA_WINDOWS_ROOT}/${part} DESTINATION ${work}/tree)
endforeach()
file(COPY ${TEVRA_WINDOWS_ROOT}/CMakeLists.txt DESTINATION ${work}/tree)
if(NOT DEFINED TEVRA_WINDOWS_STUBS OR TEVRA_WINDOWS_STUBS)
  file(GLOB capabilities LIST_DIRECTORIES true ${work}/tree/src/platform/*)
  foreach(capability IN LISTS capabilities)
    if(IS_DIRECTORY ${capability})
      file(WRITE ${capability}/windows/stub.cpp "// Stands in for the Windows implementation.\n")
    endif()
  endforeach()
endif()
file(WRITE ${work}/pkgconfig/hidapi.pc "Name: hidapi\nDescription: stand-in\nVersion: 0.13\nCflags:\nLibs:\n")
set(ENV{PKG_CONFIG_PATH} ${work}/pkgconfig)

# The machine's compiler stands in for a Windows one: the compiler test builds a static library
# (no Windows linker here), and the machine's packages are found where Linux keeps them.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${work}/tree -B ${work}/build -G Ninja -DCMAKE_SYSTEM_NAME=Windows
          -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DCMAKE_PREFIX_PATH=/usr
          -DCMAKE_LIBRARY_ARCHITECTURE=${TEVRA_WINDOWS_ARCH} -DTEVRA_BUILD_TESTS=OFF -DTEVRA_BUILD_BENCH=OFF
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE ignored)
string(REGEX MATCH "CMake Error at [^\n]*\n[^\n]*\n[^\n]*" first_error "${out}")
string(REPLACE "${work}/tree/" "" first_error "${first_error}")
string(REGEX REPLACE "[ \n]+" " " first_error "${first_error}")
if(first_error OR NOT out MATCHES "\n-- Configuring done")
  # Indented, so that the message keeps its one line.
  message(FATAL_ERROR "Configuring for Windows stops:\n  ${first_error}")
endif()
file(REMOVE_RECURSE ${work})
