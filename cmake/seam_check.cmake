# The seam between the back end and the platform (rules in cmake/source_rules.cmake):
# - the back end's code (everything but src/platform and the tests) includes the platform's
#   interface headers only, never an implementation's own headers (a `model/` or `detail/` folder
#   under src/platform) nor a control interface (`control.hpp`, what tests use to act as the page
#   or the user);
# - the platform's interface headers (directly in src/platform or a capability's folder) include
#   no implementation header or control interface either, and implement no interface (no fake
#   or model declared beside the interface), so that including one brings no stand-in;
# - only the per-OS folders of src/platform include the operating system's headers.
# Includes of either form (`"…"` and `<…>`) count. A failure names each offending line.
#
#   cmake -DTEVRA_SEAM_ROOT=<source tree> -P cmake/seam_check.cmake
# or include() it with TEVRA_SEAM_ROOT set, to run the check while configuring.
include(${CMAKE_CURRENT_LIST_DIR}/source_rules.cmake)
tevra_rule_require("seam check" TEVRA_SEAM_ROOT)

tevra_rule_files(seam_files ${TEVRA_SEAM_ROOT})
list(JOIN tevra_os_folders "|" seam_os_folders)

set(seam_offences)
set(seam_interface_offences)
set(seam_os_offences)
foreach(file IN LISTS seam_files)
  file(RELATIVE_PATH shown ${TEVRA_SEAM_ROOT} ${file})
  if(shown MATCHES "^src/platform/")
    if(shown MATCHES "^src/platform/([^/]+/)?[^/]+\\.(hpp|h)$" AND NOT shown MATCHES "/control\\.hpp$")
      tevra_rule_offending_lines(seam_interface_offences ${file} ${shown} "${tevra_platform_private_regex}")
      tevra_rule_offending_lines(seam_interface_offences ${file} ${shown} "${tevra_override_regex}")
    endif()
  else()
    tevra_rule_offending_lines(seam_offences ${file} ${shown} "${tevra_platform_private_regex}")
  endif()
  if(NOT shown MATCHES "^src/platform/([^/]+/)?(${seam_os_folders})/")
    tevra_rule_offending_lines(seam_os_offences ${file} ${shown} "${tevra_os_header_regex}")
  endif()
endforeach()

set(seam_report)
tevra_rule_section(seam_report
  "The back end includes a platform implementation's own header or a control interface (only src/platform and the tests may)"
  ${seam_offences})
tevra_rule_section(seam_report
  "A platform interface header includes an implementation's own header or a control interface, or implements an interface"
  ${seam_interface_offences})
tevra_rule_section(seam_report
  "An operating-system header outside the per-OS folders of src/platform (src/platform/<capability>/<system>/)"
  ${seam_os_offences})
tevra_rule_fail_on(seam_report)
