# tevra_library(NAME [SOURCES ...] [DEPS ...])
#   Static library tevra_NAME from the .cpp files of the calling folder (or SOURCES).
function(tevra_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(tevra_${name} STATIC ${arg_SOURCES})
  target_link_libraries(tevra_${name} PUBLIC tevra_options ${arg_DEPS})
endfunction()

# tevra_test(NAME [SOURCES ...] [DEPS ...] [LABELS ...] [COST seconds] [SERIAL])
#   Test program test_NAME from the .cpp files of the calling folder (or SOURCES), run by CTest.
#   COST: about how long its longest case runs, so that CTest starts its cases first even on a
#   tree that has never run them. SERIAL: each case runs with no other test beside it, for cases
#   whose real peer needs the machine's time within a limit of its own.
function(tevra_test name)
  cmake_parse_arguments(arg "SERIAL" "COST" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(test_${name} ${arg_SOURCES})
  target_link_libraries(test_${name} PRIVATE tevra_options tevra_test_support ${arg_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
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
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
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
