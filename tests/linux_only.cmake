# The tests that run on Linux only, each with its reason: the Windows build leaves them out.
#   tevra_linux_only(<tests/…/file.cpp> <reason>)      a source whose every case needs Linux
#   tevra_linux_only(<program>:<gtest pattern> <reason>) cases of a program (Suite.Case, * allowed)
# The list is written to linux-only-tests.txt in the Windows build folder.
function(tevra_linux_only what reason)
  set_property(GLOBAL APPEND PROPERTY TEVRA_LINUX_ONLY "${what}")
  set_property(GLOBAL APPEND_STRING PROPERTY TEVRA_LINUX_ONLY_TEXT "${what}\n    ${reason}\n")
endfunction()

function(tevra_write_linux_only)
  get_property(text GLOBAL PROPERTY TEVRA_LINUX_ONLY_TEXT)
  file(WRITE ${CMAKE_BINARY_DIR}/linux-only-tests.txt "${text}")
endfunction()
if(WIN32)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tevra_write_linux_only)
endif()

# ---- The list

