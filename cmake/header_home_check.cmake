# Every header of the program is compiled on its own somewhere, so that one which leans on what
# its includers brought before it fails the build: it is the first include of a source or a test
# (its own source, most often), or the header check compiles it alone (a light header, or one of
# tevra_headers_compiled_alone in cmake/source_rules.cmake). A failure names each header that is
# neither.
#
#   cmake -DTEVRA_HEADER_ROOT=<source tree> -P cmake/header_home_check.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/source_rules.cmake)
tevra_rule_require("header home check" TEVRA_HEADER_ROOT)
set(root ${TEVRA_HEADER_ROOT})

# The first include of each source of the program and of the tests (but for the sample trees of
# the tree checks), resolved as the compiler does.
file(GLOB_RECURSE sources ${root}/src/*.cpp ${root}/app_config/*.cpp ${root}/tools/*.cpp ${root}/bench/*.cpp
     ${root}/tests/*.cpp)
list(FILTER sources EXCLUDE REGEX "^${root}/tests/layers/")
set(homes)
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "${tevra_include_regex}" LIMIT_COUNT 1)
  if(NOT lines MATCHES "${tevra_include_regex}")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  get_filename_component(dir ${source} DIRECTORY)
  foreach(base ${root}/src ${root} ${dir})
    if(EXISTS ${base}/${name} AND NOT IS_DIRECTORY ${base}/${name})
      get_filename_component(first ${base}/${name} ABSOLUTE)
      file(RELATIVE_PATH first ${root} ${first})
      list(APPEND homes ${first})
      break()
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE headers RELATIVE ${root} ${root}/src/*.hpp ${root}/src/*.h)
tevra_keep_own_system_headers(headers)
list(SORT headers)
set(homeless)
foreach(header IN LISTS headers)
  tevra_header_compiled_alone(alone ${header})
  if(NOT alone AND NOT header IN_LIST homes)
    list(APPEND homeless "  ${header}")
  endif()
endforeach()

set(report)
tevra_rule_section(report
  "Headers that no source or test includes first and that the header check does not compile alone (make each the first include of its own source or of a test)"
  ${homeless})
tevra_rule_fail_on(report)
