# What the Windows build takes from the Linux machine, and how (included by the top-level list
# when the build is for Windows, cmake/mingw-w64.cmake).
#
# The header-only libraries Debian packages for Linux serve Windows as they are: Boost, nlohmann
# JSON and fmt (header-only). Their headers are reached through a folder holding links to exactly
# those trees, so /usr/include, with the Linux headers of every other library, is never on the
# Windows include path.
set(tevra_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${tevra_host_headers})
foreach(tree boost nlohmann fmt)
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing: install the Linux build's packages (scripts/install-deps.sh)")
  endif()
  file(CREATE_LINK /usr/include/${tree} ${tevra_host_headers}/${tree} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${tevra_host_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${tevra_host_headers})
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${tevra_host_headers}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

# Boost.URL has no Windows library here: its sources, compiled once from its header-only form.
file(WRITE ${CMAKE_BINARY_DIR}/boost_url_src.cpp "#include <boost/url/src.hpp>\n")
add_library(boost_url STATIC ${CMAKE_BINARY_DIR}/boost_url_src.cpp)
target_link_libraries(boost_url PUBLIC Boost::headers)
target_compile_definitions(boost_url PUBLIC BOOST_URL_NO_LIB)

# Every program of the build: the Windows headers without their rarely used parts and without
# the min and max macros, Windows 10 as the oldest system, Unicode Win32 calls.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# The program's manifest and icons (src/main/windows/), compiled by the toolchain's windres. The
# configure check of the lists (cmake/windows_configure_check.cmake) runs without one.
if(CMAKE_RC_COMPILER)
  enable_language(RC)
endif()
