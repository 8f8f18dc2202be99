# Every header of the program stands alone and stays within its weight (cmake/source_rules.cmake):
# each is preprocessed on its own, once. The build compiles alone each header that a source or a
# test includes first; the others (cmake/header_home_check.cmake holds them to the light ones and
# those of tevra_headers_compiled_alone) this check compiles on their own, unless the build does
# (TEVRA_HEADER_ALONE_BUILT: the list of those it compiles, the program's tree's, see
# tests/layers/CMakeLists.txt). A failure names each header that does not stand alone, that weighs
# more than its budget, that pulls in the full JSON library without a pattern that names it, or
# that neither a source nor the build compiles alone.
#
#   cmake -DTEVRA_HEADER_ROOT=<source tree> -DTEVRA_CXX=<compiler> -DTEVRA_HEADER_WORK=<scratch folder>
#         [-DTEVRA_HEADER_FLAGS=<flag|flag|...>] [-DTEVRA_HEADER_IMPLICIT=<compiler's include folder|...>]
#         [-DTEVRA_HEADER_SHARD=<i> -DTEVRA_HEADER_SHARDS=<n>] [-DTEVRA_HEADER_JOBS=<calls at once>]
#         [-DTEVRA_HEADER_ALONE_BUILT=<list file>] -P cmake/header_weight.cmake
# With shards, a call checks the headers whose place in the sorted list is i modulo n, so that the
# test runner spreads the check over its processors.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/source_rules.cmake)
tevra_rule_require("header weight" TEVRA_HEADER_ROOT TEVRA_CXX TEVRA_HEADER_WORK)
set(root ${TEVRA_HEADER_ROOT})
string(REPLACE "|" ";" given "${TEVRA_HEADER_FLAGS}")
# The compiler's own include folders stay out: named with -I they would come before its wrappers
# of the C headers.
string(REPLACE "|" ";" implicit "${TEVRA_HEADER_IMPLICIT}")
list(TRANSFORM implicit PREPEND -I)
set(flags)
foreach(flag IN LISTS given)
  if(NOT flag IN_LIST implicit AND NOT flag STREQUAL "-I" AND NOT flag STREQUAL "-D")
    list(APPEND flags ${flag})
  endif()
endforeach()
list(REMOVE_DUPLICATES flags)
list(PREPEND flags -std=c++23 -I${root}/src -I${root} -Wno-pragma-once-outside-header)
file(MAKE_DIRECTORY ${TEVRA_HEADER_WORK})

tevra_program_headers(headers ${root})
if(TEVRA_HEADER_SHARDS GREATER 1)
  set(shard_headers)
  set(place 0)
  foreach(header IN LISTS headers)
    math(EXPR rest "${place} % ${TEVRA_HEADER_SHARDS}")
    if(rest EQUAL TEVRA_HEADER_SHARD)
      list(APPEND shard_headers ${header})
    endif()
    math(EXPR place "${place} + 1")
  endforeach()
  set(headers ${shard_headers})
endif()

# Runs the queued compiler calls a few at a time (one execute_process runs its commands side by
# side) and records, for each, whether it failed.
set(batch_size 4)
if(TEVRA_HEADER_JOBS GREATER 0)
  set(batch_size ${TEVRA_HEADER_JOBS})
endif()
function(run_queued kind)
  set(queue ${${kind}_queue})
  set(failed)
  while(queue)
    set(commands)
    set(names)
    foreach(i RANGE 1 ${batch_size})
      if(NOT queue)
        break()
      endif()
      list(POP_FRONT queue header)
      string(MAKE_C_IDENTIFIER ${header} id)
      list(APPEND names ${header})
      if(kind STREQUAL "preprocess")
        list(APPEND commands COMMAND ${TEVRA_CXX} ${flags} -x c++ -E -P ${root}/${header} -o ${TEVRA_HEADER_WORK}/${id}.ii)
      else()
        list(APPEND commands COMMAND ${TEVRA_CXX} ${flags} -x c++ -fsyntax-only ${root}/${header})
      endif()
    endforeach()
    execute_process(${commands} RESULTS_VARIABLE results OUTPUT_QUIET ERROR_QUIET)
    foreach(header result IN ZIP_LISTS names results)
      if(NOT result EQUAL 0)
        list(APPEND failed ${header})
      endif()
    endforeach()
  endwhile()
  set(${kind}_failed ${failed} PARENT_SCOPE)
endfunction()

tevra_header_homes(homes ${root})
set(built_alone)
if(TEVRA_HEADER_ALONE_BUILT)
  file(STRINGS ${TEVRA_HEADER_ALONE_BUILT} built_alone)
endif()
set(preprocess_queue ${headers})
run_queued(preprocess)

set(syntax_queue)
set(unbuilt)
set(too_heavy)
set(full_json_headers)
foreach(header IN LISTS headers)
  if(header IN_LIST preprocess_failed)
    continue()
  endif()
  string(MAKE_C_IDENTIFIER ${header} id)
  file(SIZE ${TEVRA_HEADER_WORK}/${id}.ii bytes)
  math(EXPR kib "(${bytes} + 1023) / 1024")
  tevra_header_budget(budget light listed ${header})
  if(kib GREATER budget)
    list(APPEND too_heavy "  ${header}: ${kib} KiB, budget ${budget} KiB")
  endif()
  # A header that a source includes first is compiled alone by the build, at the head of that
  # source; the others that the check answers for, here or by the build.
  tevra_header_compiled_alone(alone ${header})
  if(alone AND NOT header IN_LIST homes)
    if(NOT TEVRA_HEADER_ALONE_BUILT)
      list(APPEND syntax_queue ${header})
    elseif(NOT header IN_LIST built_alone)
      list(APPEND unbuilt "  ${header}")
    endif()
  endif()
  if(NOT listed)
    # Unlisted: the declarations of the JSON library only (the full one defines basic_json).
    file(READ ${TEVRA_HEADER_WORK}/${id}.ii text)
    string(FIND "${text}" "\nclass basic_json\n" full_json)
    if(full_json GREATER_EQUAL 0)
      list(APPEND full_json_headers "  ${header}")
    endif()
  endif()
endforeach()
foreach(header IN LISTS headers)
  string(MAKE_C_IDENTIFIER ${header} id)
  file(REMOVE ${TEVRA_HEADER_WORK}/${id}.ii)
endforeach()
run_queued(syntax)

# The first error line of a failed header, from a call of its own (the batch mixed their output).
function(first_error out header kind)
  if(kind STREQUAL "preprocess")
    set(mode -E -P -o ${TEVRA_HEADER_WORK}/alone.ii)
  else()
    set(mode -fsyntax-only)
  endif()
  execute_process(COMMAND ${TEVRA_CXX} ${flags} -x c++ ${mode} ${root}/${header} OUTPUT_QUIET ERROR_VARIABLE errors)
  file(REMOVE ${TEVRA_HEADER_WORK}/alone.ii)
  string(REGEX MATCH "[^\n]*error:[^\n]*" line "${errors}")
  string(REPLACE "${root}/" "" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

set(alone)
foreach(kind preprocess syntax)
  foreach(header IN LISTS ${kind}_failed)
    first_error(why ${header} ${kind})
    string(REPLACE ";" "," why "${why}")
    list(APPEND alone "  ${header}  -- ${why}")
  endforeach()
endforeach()

set(report)
tevra_rule_section(report "Headers that do not compile on their own" ${alone})
tevra_rule_section(report
  "Headers that no source includes first and that the build does not compile alone (configure the build again)"
  ${unbuilt})
tevra_rule_section(report "Headers heavier than their budget (cmake/source_rules.cmake)" ${too_heavy})
tevra_rule_section(report
  "Headers no pattern names that include the full JSON library (nlohmann/json_fwd.hpp declares its types)"
  ${full_json_headers})
tevra_rule_fail_on(report)
