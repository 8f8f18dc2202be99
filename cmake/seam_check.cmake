# The seam between the back end and the platform (rules in cmake/source_rules.cmake):
# - the back end's code (everything but src/platform and the tests) includes the platform's
#   interface headers only, never an implementation's own headers (a `model/` or `detail/` folder
#   under src/platform) nor a control interface (`control.hpp`, what tests use to act as the page
#   or the user);
# - the platform's interface headers (directly in src/platform or a capability's folder) include
#   no implementation header or control interface either, and implement no interface (no fake
#   or model declared beside the interface), so that including one brings no stand-in;
# - outside the per-OS folders of src/platform, the code includes the tree's own headers, the
#   standard library's, the compiler's and those of the build's libraries only: nothing of the
#   operating system.
# Includes of either form (`"…"` and `<…>`) count. A failure names each offending line.
#
#   cmake -DTEVRA_SEAM_ROOT=<source tree> -P cmake/seam_check.cmake
# or include() it with TEVRA_SEAM_ROOT set, to run the check while configuring.
cmake_policy(VERSION 3.25)  # run alone with -P, the check has no project to set its policies
include(${CMAKE_CURRENT_LIST_DIR}/source_rules.cmake)
tevra_rule_require("seam check" TEVRA_SEAM_ROOT)

tevra_rule_files(seam_files ${TEVRA_SEAM_ROOT})
list(JOIN tevra_os_folders "|" seam_os_folders)

# The platform's interface headers (directly in src/platform or a capability's folder; a control
# interface may declare the fake it drives), and the interfaces they declare: the classes with a
# pure virtual function.
set(seam_interface_headers)
set(seam_interfaces)
foreach(file IN LISTS seam_files)
  file(RELATIVE_PATH shown ${TEVRA_SEAM_ROOT} ${file})
  if(shown MATCHES "^src/platform/([^/]+/)?[^/]+\\.(hpp|h)$" AND NOT shown MATCHES "/control\\.hpp$")
    list(APPEND seam_interface_headers ${file})
    tevra_rule_scopes(seam_${shown} ${file})
    foreach(class IN LISTS seam_${shown}_classes)
      if(class MATCHES "^([^|]*)\\|[^|]*\\|1$")
        list(APPEND seam_interfaces ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
endforeach()

# Whether an include names a header of the tree (resolved as the compiler does with the project's
# include folders: src, the root, the including file's folder; or the template <name>.in that the
# build configures into it), of the standard library, of the compiler or of a library the build
# links (cmake/source_rules.cmake).
function(seam_allowed_header out name dir)
  set(${out} TRUE PARENT_SCOPE)
  foreach(base ${TEVRA_SEAM_ROOT}/src ${TEVRA_SEAM_ROOT} ${dir})
    foreach(candidate ${base}/${name} ${base}/${name}.in)
      if(EXISTS ${candidate} AND NOT IS_DIRECTORY ${candidate})
        return()
      endif()
    endforeach()
  endforeach()
  if(name IN_LIST tevra_standard_headers OR name MATCHES "${tevra_toolchain_header_regex}")
    return()
  endif()
  if(name MATCHES "${tevra_library_header_regex}" AND NOT name MATCHES "${tevra_library_excluded_regex}")
    return()
  endif()
  string(FIND "${dir}/" "${TEVRA_SEAM_ROOT}/bench/" in_bench)
  if(name MATCHES "${tevra_bench_header_regex}" AND in_bench EQUAL 0)
    return()
  endif()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

set(seam_offences)
set(seam_interface_offences)
set(seam_os_offences)
foreach(file IN LISTS seam_files)
  file(RELATIVE_PATH shown ${TEVRA_SEAM_ROOT} ${file})
  if(file IN_LIST seam_interface_headers)
    tevra_rule_offending_lines(seam_interface_offences ${file} ${shown} "${tevra_platform_private_regex}")
    tevra_rule_offending_lines(seam_interface_offences ${file} ${shown} "${tevra_override_regex}")
    # A class that derives from an interface and declares no pure virtual function of its own
    # implements it, whether or not it says `override`.
    foreach(class IN LISTS seam_${shown}_classes)
      string(REPLACE "|" ";" fields "${class}")
      list(GET fields 0 name)
      list(GET fields 1 bases)
      list(GET fields 2 abstract)
      string(REPLACE "," ";" bases "${bases}")
      set(implemented)
      foreach(base IN LISTS bases)
        if(base IN_LIST seam_interfaces)
          set(implemented ${base})
        endif()
      endforeach()
      if(implemented AND NOT abstract)
        tevra_rule_offending_lines(seam_interface_offences ${file} ${shown}
                                   "^[ \t]*(class|struct)[ \t]+${name}([ \t]|:|{|$)")
      endif()
    endforeach()
  elseif(NOT shown MATCHES "^src/platform/")
    tevra_rule_offending_lines(seam_offences ${file} ${shown} "${tevra_platform_private_regex}")
  endif()
  if(NOT shown MATCHES "^src/platform/([^/]+/)?(${seam_os_folders})/")
    get_filename_component(dir ${file} DIRECTORY)
    file(STRINGS ${file} lines REGEX "${tevra_include_regex}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "${tevra_include_regex}" included "${line}")
      seam_allowed_header(allowed "${CMAKE_MATCH_1}" ${dir})
      if(NOT allowed)
        tevra_rule_line_number(number ${file} "${line}")
        string(STRIP "${line}" text)
        list(APPEND seam_os_offences "  ${shown}:${number}: ${text}")
      endif()
    endforeach()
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
  "A header outside the per-OS folders of src/platform (src/platform/<capability>/<system>/) that is neither the tree's, the standard library's, the compiler's nor a library's of the build (cmake/source_rules.cmake)"
  ${seam_os_offences})
tevra_rule_fail_on(seam_report)
