# A clang syntax pass over every source the fuzz targets are built from (the back end, the
# application configuration, the build-time generators and the two targets), with the flags of
# an existing g++ build: what clang refuses and g++ lets through is found without building the
# instrumented back end. Needs that build done (its compile_commands.json and generated headers):
#   cmake -DBUILD=build -P fuzz/syntax_check.cmake
# Settings: CLANG (clang++-16), JOBS (the number of processors).
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED BUILD)
  message(FATAL_ERROR "syntax_check: give the g++ build folder, -DBUILD=build")
endif()
if(NOT DEFINED CLANG)
  set(CLANG clang++-16)
endif()
find_program(tevra_clang NAMES ${CLANG} REQUIRED)
find_program(tevra_ninja NAMES ninja REQUIRED)
find_program(tevra_gxx NAMES g++ REQUIRED)
if(NOT DEFINED JOBS)
  cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
endif()
get_filename_component(tevra_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
get_filename_component(tevra_build "${BUILD}" ABSOLUTE)
set(tevra_database "${tevra_build}/compile_commands.json")
set(tevra_work "${tevra_build}/clang-syntax")
if(NOT EXISTS "${tevra_database}")
  message(FATAL_ERROR "syntax_check: ${tevra_database} missing (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)")
endif()

# The same flags fuzz/CMakeLists.txt gives clang: libstdc++ 12's std::expected and GCC's
# libbacktrace header.
execute_process(COMMAND ${tevra_gxx} -print-file-name=include/backtrace.h
                OUTPUT_VARIABLE tevra_backtrace_header OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(tevra_backtrace_include "${tevra_backtrace_header}" DIRECTORY)
set(tevra_clang_flags
    "-fsyntax-only -w -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L -idirafter ${tevra_backtrace_include}")

# A g++ command of the database as the clang syntax pass of `source`.
function(tevra_clang_command command source out)
  # The compiler is the first word (string(REGEX REPLACE) would take "^" again after each match).
  string(FIND "${command}" " " first_blank)
  string(SUBSTRING "${command}" ${first_blank} -1 command)
  string(REPLACE " -std=c++23" " -std=c++2b" command "${command}")
  string(REPLACE " -Werror" "" command "${command}")
  string(REGEX REPLACE " -o [^ ]+" "" command "${command}")
  string(REGEX REPLACE " -c [^ ]+$" "" command "${command}")
  set(command "${tevra_clang}${command}")
  set(${out} "${command} ${tevra_clang_flags} ${source}" PARENT_SCOPE)
endfunction()

file(READ "${tevra_database}" tevra_entries)
string(JSON tevra_count LENGTH "${tevra_entries}")
math(EXPR tevra_last "${tevra_count} - 1")
# A source is checked again once it or a header it includes has changed.
set(tevra_ninja_text
    "rule check\n  command = cd $dir && $cmd -MD -MF ${tevra_work}/$out.d -MT $out && touch ${tevra_work}/$out\n  depfile = $out.d\n  deps = gcc\n  description = clang $in\n\n")
set(tevra_checked 0)
set(tevra_library_command "")
foreach(i RANGE ${tevra_last})
  string(JSON tevra_file GET "${tevra_entries}" ${i} file)
  string(JSON tevra_dir GET "${tevra_entries}" ${i} directory)
  string(JSON tevra_command GET "${tevra_entries}" ${i} command)
  file(RELATIVE_PATH tevra_relative "${tevra_root}" "${tevra_file}")
  if(NOT tevra_relative MATCHES "^(src|app_config|tools)/")
    continue()
  endif()
  if(tevra_relative STREQUAL "src/lib/run.cpp")
    set(tevra_library_command "${tevra_command}")
    set(tevra_library_dir "${tevra_dir}")
  endif()
  tevra_clang_command("${tevra_command}" "${tevra_file}" tevra_clang_line)
  string(APPEND tevra_ninja_text "build stamps/${i}.ok: check ${tevra_file}\n  dir = ${tevra_dir}\n  cmd = ${tevra_clang_line}\n")
  math(EXPR tevra_checked "${tevra_checked} + 1")
endforeach()

# The fuzz targets are a project of their own: they see what the run of the application sees.
if(NOT tevra_library_command)
  message(FATAL_ERROR "syntax_check: src/lib/run.cpp is not in ${tevra_database}")
endif()
file(GLOB tevra_fuzz_sources "${tevra_root}/fuzz/*.cpp")
foreach(tevra_file IN LISTS tevra_fuzz_sources)
  get_filename_component(tevra_name "${tevra_file}" NAME_WE)
  tevra_clang_command("${tevra_library_command}" "${tevra_file}" tevra_clang_line)
  string(APPEND tevra_ninja_text
         "build stamps/${tevra_name}.ok: check ${tevra_file}\n  dir = ${tevra_library_dir}\n  cmd = ${tevra_clang_line}\n")
  math(EXPR tevra_checked "${tevra_checked} + 1")
endforeach()

file(MAKE_DIRECTORY "${tevra_work}/stamps")
file(WRITE "${tevra_work}/build.ninja" "${tevra_ninja_text}")
message(STATUS "clang syntax pass over ${tevra_checked} sources (${JOBS} at once)")
execute_process(COMMAND ${tevra_ninja} -C "${tevra_work}" -k 0 -j ${JOBS} RESULT_VARIABLE tevra_result)
if(NOT tevra_result EQUAL 0)
  message(FATAL_ERROR "clang refuses sources that g++ builds (see above)")
endif()
