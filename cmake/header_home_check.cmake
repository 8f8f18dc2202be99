# Every header of the program is compiled on its own somewhere, so that one which leans on what
# its includers brought before it fails the build: it is the first include of a source or a test
# (its own source, most often), or the build compiles it alone for the header check (a light
# header, or one of tevra_headers_compiled_alone in cmake/source_rules.cmake). A failure names each
# header that is neither. (The tests build a few files to a unit, but for a test whose first include
# is a header that no source of the program includes first: that test compiles alone, see
# cmake/tevra.cmake.)
#
#   cmake -DTEVRA_HEADER_ROOT=<source tree> -P cmake/header_home_check.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/source_rules.cmake)
tevra_rule_require("header home check" TEVRA_HEADER_ROOT)
set(root ${TEVRA_HEADER_ROOT})

tevra_header_homes(homes ${root})

tevra_program_headers(headers ${root})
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
