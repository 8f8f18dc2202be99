# Fails when a file of the back end outside src/platform includes a header of the operating
# system (POSIX, Linux or Windows).
file(GLOB_RECURSE sources ${ROOT}/src/*.cpp ${ROOT}/src/*.hpp ${ROOT}/app_config/*.cpp ${ROOT}/app_config/*.hpp
     ${ROOT}/app_config/*.in)
set(offenders "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative ${ROOT} ${source})
  if(relative MATCHES "^src/platform/")
    continue()
  endif()
  file(STRINGS ${source} hits REGEX "#[ \t]*include[ \t]*<((unistd|pthread|signal|fnmatch|dlfcn|fcntl|poll|windows)\\.h|sys/[^>]*)>")
  if(hits)
    list(APPEND offenders "${relative}: ${hits}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "operating-system headers outside src/platform:\n${text}")
endif()
