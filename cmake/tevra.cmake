# tevra_precompiled(TARGET PROGRAM|TESTS) and, once every target is known,
# tevra_precompile_asio_users()
#   A unit that reaches Asio parses the standard library, fmt, the JSON library and Asio (on
#   Windows with the Windows headers and Asio's Windows back end: two seconds more than on Linux),
#   and a test program's unit the test framework too. The build parses them once, into a header
#   compiled for each optimisation level, which the targets that use Asio (those that link
#   tevra_runtime, where its implementation is compiled) start their units from: PROGRAM for the
#   code compiled at the build's level (the libraries, the fake peers), TESTS for the test
#   programs' own code. The other targets would only pay for loading it. On Linux only the test
#   programs take it: there each header of the program keeps standing alone at the head of the
#   source that includes it first, and a test that is such a source (cmake/header_home_check.cmake)
#   compiles without it.
set(tevra_precompiled_headers
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <deque> <expected> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string>
  <string_view> <thread> <unordered_map> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/use_awaitable.hpp>)
function(tevra_precompiled target kind)
  if(WIN32 OR kind STREQUAL "TESTS")
    set_property(GLOBAL APPEND PROPERTY TEVRA_PRECOMPILED "${target}|${kind}")
  endif()
endfunction()

# tevra_links_to(<out> <target> <goal>): whether <target> links <goal>, directly or through others.
function(tevra_links_to out target goal)
  set(${out} FALSE PARENT_SCOPE)
  set(seen)
  set(stack ${target})
  while(stack)
    list(POP_BACK stack current)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" current "${current}")
    if(current STREQUAL goal)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libraries ${current} ${property})
      if(libraries)
        list(APPEND stack ${libraries})
      endif()
    endforeach()
  endwhile()
endfunction()

function(tevra_precompile_asio_users)
  get_property(entries GLOBAL PROPERTY TEVRA_PRECOMPILED)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" entry ${entry})
    list(GET entry 0 target)
    list(GET entry 1 kind)
    tevra_links_to(uses_asio ${target} tevra_runtime)
    if(NOT uses_asio AND NOT target STREQUAL "tevra_runtime")
      continue()
    endif()
    string(TOLOWER ${kind} kind)
    set(pch tevra_precompiled_${kind})
    if(NOT TARGET ${pch})
      set(source ${CMAKE_BINARY_DIR}/${pch}.cpp)
      file(CONFIGURE OUTPUT ${source} CONTENT "// The unit that compiles the build's precompiled header.\n")
      add_library(${pch} OBJECT ${source})
      target_link_libraries(${pch} PRIVATE tevra_options)
      set(headers ${tevra_precompiled_headers})
      if(kind STREQUAL "tests")
        target_compile_options(${pch} PRIVATE ${TEVRA_TEST_OPTIMIZE})
        target_link_libraries(${pch} PRIVATE GTest::gtest)
        list(APPEND headers <gtest/gtest.h>)
      endif()
      target_precompile_headers(${pch} PRIVATE ${headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${pch})
    # libstdc++ silences GCC 12's false alarms on its inlined string copies with diagnostic
    # pragmas in bits/char_traits.h, which GCC 12 does not keep in a precompiled header: the
    # three warnings are off for these targets, and stay on for the program's code in the Linux
    # build.
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endforeach()
endfunction()

# tevra_library(NAME [SOURCES ...] [DEPS ...])
#   Static library tevra_NAME from the .cpp files of the calling folder (or SOURCES).
function(tevra_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(tevra_${name} STATIC ${arg_SOURCES})
  target_link_libraries(tevra_${name} PUBLIC tevra_options ${arg_DEPS})
  tevra_precompiled(tevra_${name} PROGRAM)
endfunction()

# tevra_unity(TARGET SOURCES...): the target's sources compile a few to a unit, so that they share
# the parse of what they all include (the test framework, the standard library, the program's
# headers) and the code it instantiates: a test program's files differ in little else. The files
# of a unit share one unnamed namespace, so two of them cannot define one file-local name. The
# compiler takes every file but the unit's own for a header and would warn of a class that holds a
# file-local type there, which is sound in a source file: that warning is off for the unit.
# A source whose first include is a program header that no source of the program includes first
# compiles alone, without the precompiled header: it is where the build compiles that header on
# its own (cmake/header_home_check.cmake).
set(TEVRA_UNITY_BATCH 0 CACHE STRING "Sources per unit of the test programs' unity builds (0: one unit per program)")
set(TEVRA_TEST_OPTIMIZE -Og CACHE STRING "Optimisation flags of the test programs' own sources (empty: the build type's)")
include(${CMAKE_CURRENT_LIST_DIR}/source_rules.cmake)
function(tevra_unity target)
  get_property(homes_known GLOBAL PROPERTY TEVRA_PROGRAM_HOMES SET)
  if(NOT homes_known)
    tevra_header_homes(homes ${PROJECT_SOURCE_DIR} PROGRAM)
    set_property(GLOBAL PROPERTY TEVRA_PROGRAM_HOMES "${homes}")
  endif()
  get_property(program_homes GLOBAL PROPERTY TEVRA_PROGRAM_HOMES)
  foreach(source IN LISTS ARGN)
    get_filename_component(source ${source} ABSOLUTE)
    tevra_first_include(first ${source} ${PROJECT_SOURCE_DIR})
    if(first MATCHES "^src/" AND NOT first IN_LIST program_homes)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TEVRA_UNITY_BATCH})
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# tevra_test(NAME [SOURCES ...] [DEPS ...] [LABELS ...] [COST seconds] [SERIAL] [LOCK resource])
#   Test program test_NAME from the .cpp files of the calling folder (or SOURCES), run by CTest.
#   COST: about how long its longest case runs, so that CTest starts its cases first even on a
#   tree that has never run them. SERIAL: each case runs with no other test beside it, for cases
#   whose real peer needs the machine's time within a limit of its own. LOCK: its cases run one at
#   a time with every other test that takes the same resource (one real clipboard, say).
function(tevra_test name)
  cmake_parse_arguments(arg "SERIAL" "COST;LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(whole)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND whole ${source})
  endforeach()
  # For the check that every entry of tests/linux_only.cmake names something (tevra_check_linux_only).
  set_property(GLOBAL APPEND PROPERTY TEVRA_TEST_PROGRAMS test_${name})
  set_property(GLOBAL PROPERTY TEVRA_TEST_SOURCES_test_${name} ${whole})
  set(filter)
  if(WIN32)
    # What runs on Linux only (tests/linux_only.cmake) stays out of the Windows build.
    get_property(linux_only GLOBAL PROPERTY TEVRA_LINUX_ONLY)
    # Whole paths, so that the list's entries compare with the sources however they were named
    # (a regular expression anchored with ^ would match again after each replacement).
    set(sources)
    foreach(source IN LISTS arg_SOURCES)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND sources ${source})
    endforeach()
    set(arg_SOURCES ${sources})
    foreach(what IN LISTS linux_only)
      if(what MATCHES "^test_${name}:(.*)$")
        list(APPEND filter ${CMAKE_MATCH_1})
      else()
        list(REMOVE_ITEM arg_SOURCES ${PROJECT_SOURCE_DIR}/${what})
      endif()
    endforeach()
    if(NOT arg_SOURCES)
      return()
    endif()
    if(filter)
      list(JOIN filter ":" filter)
      set(filter TEST_FILTER "-${filter}")
    endif()
  endif()
  add_executable(test_${name} ${arg_SOURCES})
  target_link_libraries(test_${name} PRIVATE tevra_options tevra_test_support tevra_test_lock_order ${arg_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  tevra_unity(test_${name} ${arg_SOURCES})
  # A test program's own code is checks and set-up: optimised as lightly as keeps it debuggable,
  # which costs far less to compile. What it calls (the program's libraries, the fake peers of
  # tests/support) keeps the build's level, so the cases run at the program's speed.
  target_compile_options(test_${name} PRIVATE ${TEVRA_TEST_OPTIMIZE})
  tevra_precompiled(test_${name} TESTS)
  if(NOT arg_LABELS)
    set(arg_LABELS unit)
  endif()
  set(props LABELS "${arg_LABELS}")
  if(arg_COST)
    list(APPEND props COST ${arg_COST})
  endif()
  if(arg_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if("integration" IN_LIST arg_LABELS)
    # The integration tests share one real server and change its flows: one at a time.
    list(APPEND props RESOURCE_LOCK directus)
  elseif(arg_LOCK)
    list(APPEND props RESOURCE_LOCK ${arg_LOCK})
  endif()
  set(discovery DISCOVERY_TIMEOUT 60)
  if(CMAKE_CROSSCOMPILING)
    # Under Wine a program's start costs seconds while the build loads the machine and no
    # wineserver is up yet: the cases are listed when the tests run (the test script keeps one
    # server warm then), not after each link.
    set(discovery DISCOVERY_TIMEOUT 300 DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(test_${name} ${discovery} ${filter} PROPERTIES ${props})
endfunction()

# tevra_bench(NAME SOURCES ... DEPS ...)
function(tevra_bench name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(bench_${name} ${arg_SOURCES})
  target_link_libraries(bench_${name} PRIVATE tevra_options ${arg_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# tevra_offence_test(NAME <name> EXPECT <regex> COMMAND <command>...)
#   A tree check run on a tree with offences: <name> passes when the output names them as
#   <regex> says; <name>.ExitsWithAFailure passes only when the check exits with a failure. The
#   first alone ignores the exit code, so a check whose fatal error became a warning would still
#   pass it; the second fails then. The two run one after the other (they may share scratch files).
function(tevra_offence_test)
  cmake_parse_arguments(arg "" "NAME;EXPECT" "COMMAND" ${ARGN})
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  add_test(NAME ${arg_NAME}.ExitsWithAFailure COMMAND ${arg_COMMAND})
  set_tests_properties(${arg_NAME} PROPERTIES PASS_REGULAR_EXPRESSION "${arg_EXPECT}")
  set_tests_properties(${arg_NAME}.ExitsWithAFailure PROPERTIES WILL_FAIL TRUE)
  set_tests_properties(${arg_NAME} ${arg_NAME}.ExitsWithAFailure PROPERTIES LABELS unit RESOURCE_LOCK ${arg_NAME})
endfunction()

# tevra_platform_library(NAME [LINUX <folder>...] [WINDOWS <folder>...] [DEPS ...])
#   A platform capability, tevra_NAME: the .cpp files directly in the calling folder, which every
#   system compiles, and those of the folders listed for the system the build is for. A system
#   whose folders hold no source stops the configuration, naming them: that implementation is not
#   written yet, and a program without it would be no program.
function(tevra_platform_library name)
  cmake_parse_arguments(arg "" "" "LINUX;WINDOWS;DEPS" ${ARGN})
  if(WIN32)
    set(system Windows)
    set(folders ${arg_WINDOWS})
  else()
    set(system Linux)
    set(folders ${arg_LINUX})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(folders)
    set(globs ${folders})
    list(TRANSFORM globs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(TRANSFORM globs APPEND /*.cpp)
    file(GLOB system_sources CONFIGURE_DEPENDS ${globs})
    if(NOT system_sources)
      file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      list(TRANSFORM folders PREPEND ${here}/)
      message(FATAL_ERROR "${folders}: the ${system} implementation of tevra_${name} is not written yet")
    endif()
    list(APPEND sources ${system_sources})
  endif()
  tevra_library(${name} SOURCES ${sources} DEPS ${arg_DEPS})
endfunction()
