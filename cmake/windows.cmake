# What the Windows build takes from the Linux machine, and how (included by the top-level list
# when the build is for Windows, cmake/mingw-w64.cmake).
#
# Static libraries only (MinGW ships import libraries beside some, zlib's among them): the
# programs need no DLL beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# The headers Debian packages for Linux of Boost, nlohmann JSON and fmt serve Windows as they are.
# They are reached through a folder holding links to exactly those trees, so /usr/include, with
# the Linux headers of every other library, is never on the Windows include path.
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
# fmt has no Windows library here either: its implementation, compiled once from the header that
# holds it, with the instantiations its headers declare for the library to provide. (Built
# header-only instead, every source that formats compiled the whole implementation again: seven
# seconds of each of the Windows build's units.)
file(WRITE ${CMAKE_BINARY_DIR}/fmt_src.cpp [=[
#include <fmt/format-inl.h>
FMT_BEGIN_NAMESPACE
namespace detail {
template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template FMT_API locale_ref::locale_ref(const std::locale& loc);
template FMT_API auto locale_ref::get<std::locale>() const -> std::locale;
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API void buffer<char>::append(const char*, const char*);
template FMT_API void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;
template FMT_API void buffer<wchar_t>::append(const wchar_t*, const wchar_t*);
}  // namespace detail
FMT_END_NAMESPACE
]=])
add_library(tevra_fmt STATIC ${CMAKE_BINARY_DIR}/fmt_src.cpp)
target_include_directories(tevra_fmt SYSTEM PUBLIC ${tevra_host_headers})
add_library(fmt::fmt ALIAS tevra_fmt)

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

# The configure check of the lists (cmake/windows_configure_check.cmake) uses the machine's own
# compiler and packages: what follows is the cross build's.
if(TEVRA_WINDOWS_DEPS)
  # The dependencies' prefix holds static libraries. Their own dependencies and the defines that
  # make their headers declare static functions are not all known to CMake's find modules; the
  # imported targets are made here under the names the areas' find_package calls give, and the
  # find modules, which keep a target that exists, only confirm the libraries are there.
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(deps_lib ${TEVRA_WINDOWS_DEPS}/lib)
  set(deps_include ${TEVRA_WINDOWS_DEPS}/include)
  foreach(lib sicuuc sicuin sicudt curl archive)
    if(NOT EXISTS ${deps_lib}/lib${lib}.a)
      message(FATAL_ERROR "${deps_lib}/lib${lib}.a is missing: build the Windows dependencies (make windows-deps)")
    endif()
  endforeach()
  set(ICU_INCLUDE_DIR ${deps_include} CACHE PATH "ICU headers")
  set(ICU_UC_LIBRARY_RELEASE ${deps_lib}/libsicuuc.a CACHE FILEPATH "ICU common library")
  set(ICU_I18N_LIBRARY_RELEASE ${deps_lib}/libsicuin.a CACHE FILEPATH "ICU i18n library")
  add_library(ICU::uc STATIC IMPORTED)
  set_target_properties(ICU::uc PROPERTIES IMPORTED_LOCATION ${deps_lib}/libsicuuc.a
    INTERFACE_INCLUDE_DIRECTORIES ${deps_include} INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION
    INTERFACE_LINK_LIBRARIES ${deps_lib}/libsicudt.a)
  add_library(ICU::i18n STATIC IMPORTED)
  set_target_properties(ICU::i18n PROPERTIES IMPORTED_LOCATION ${deps_lib}/libsicuin.a
    INTERFACE_LINK_LIBRARIES ICU::uc)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES IMPORTED_LOCATION ${deps_lib}/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${deps_include} INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "${deps_lib}/libssl.a;${deps_lib}/libcrypto.a;bcrypt;advapi32;crypt32;gdi32;ws2_32")
  add_library(LibArchive::LibArchive STATIC IMPORTED)
  set_target_properties(LibArchive::LibArchive PROPERTIES IMPORTED_LOCATION ${deps_lib}/libarchive.a
    INTERFACE_INCLUDE_DIRECTORIES ${deps_include} INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
    INTERFACE_LINK_LIBRARIES "/usr/x86_64-w64-mingw32/lib/libz.a;bcrypt")
endif()
