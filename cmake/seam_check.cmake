# The seam between the back end and the platform: the back end's code (everything but src/platform
# and the tests) may include the platform's interface headers only, never an implementation's own
# headers (a `model/` folder under src/platform) nor a control interface (`control.hpp`, what tests
# use to act as the page or the user). A failure names each offending line.
#
#   cmake -DTEVRA_SEAM_ROOT=<source tree> -P cmake/seam_check.cmake
# or include() it with TEVRA_SEAM_ROOT set, to run the check while configuring.
if(NOT TEVRA_SEAM_ROOT)
  message(FATAL_ERROR "seam check: TEVRA_SEAM_ROOT is not set")
endif()

set(seam_globs)
foreach(area src app_config tools bench)
  foreach(ext cpp hpp h cc inc in)
    list(APPEND seam_globs ${TEVRA_SEAM_ROOT}/${area}/*.${ext})
  endforeach()
endforeach()
file(GLOB_RECURSE seam_files ${seam_globs})
list(FILTER seam_files EXCLUDE REGEX "^${TEVRA_SEAM_ROOT}/src/platform/")

set(seam_include_regex "^[ \t]*#[ \t]*include[ \t]*[<\"][^\">]*platform/([^\">]*/)?(model/[^\">]*|control\\.hpp|control/[^\">]*)[\">]")
set(seam_offences)
foreach(file IN LISTS seam_files)
  file(STRINGS ${file} lines REGEX "${seam_include_regex}")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH shown ${TEVRA_SEAM_ROOT} ${file})
    string(STRIP "${line}" line)
    list(APPEND seam_offences "  ${shown}: ${line}")
  endforeach()
endforeach()

if(seam_offences)
  list(JOIN seam_offences "\n" listed)
  message(FATAL_ERROR "The back end includes a platform implementation's own header or a control interface "
                      "(only src/platform and the tests may):\n${listed}")
endif()
