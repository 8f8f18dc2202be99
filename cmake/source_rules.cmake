# The rules the source checks share (cmake/seam_check.cmake, cmake/layer_check.cmake): which
# files they read, which headers belong to the operating system, which headers are a platform
# implementation's own, and the order of the layers.

# The code the checks read: the program's areas (the tests may include what they test).
set(tevra_rule_areas src app_config tools bench)
set(tevra_rule_extensions cpp hpp h cc inc in)

# An include line, with the included name in group 1.
set(tevra_include_regex "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]*)[\">]")

# The headers the program's code may include outside the per-OS folders of src/platform (src/platform/
# <capability>/<system>/, tevra_os_folders), which alone reach the operating system: the tree's own,
# the C++ standard library's, the compiler's (its ABI and its vector intrinsics) and those of the
# libraries the build links (a new library is named here). Anything else (a POSIX, Linux, Windows
# or X11 header, the C library's own forms) fails the seam check.
set(tevra_standard_headers
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
  cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp
  csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception
  execution expected filesystem flat_map flat_set format forward_list fstream functional future
  generator initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
  mdspan memory memory_resource mutex new numbers numeric optional ostream print queue random ranges
  ratio regex scoped_allocator semaphore set shared_mutex source_location span spanstream sstream stack
  stacktrace stdexcept stdfloat stop_token streambuf string string_view syncstream system_error thread
  tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector version)
set(tevra_toolchain_header_regex "^(cxxabi[.]h|[a-z0-9]*intrin[.]h)$")
# Of Boost, what the program is built on: Asio and Beast for its networking and runtime, URL, its
# error codes and stack traces; not Asio's per-system parts (the platform layer alone reaches the
# system) nor the rest of Boost. The test frameworks belong to tests/ alone.
set(tevra_library_header_regex
    "^(boost/(asio|beast|url|system|stacktrace)([.]hpp|/.+)|(fmt|nlohmann|openssl|curl|unicode|tbb|brotli|hidapi)/.+|(zlib|libdeflate|archive|archive_entry|png)[.]h)$")
set(tevra_library_excluded_regex "^boost/asio/(windows|posix|local|generic)/")
# What only the benchmarks include: their harness, the instruction counter and the peers they
# measure against.
set(tevra_bench_header_regex "^((benchmark|valgrind|rapidjson|hunspell)/.+|simdjson[.]h)$")
# The folders of a capability that hold one operating system's own sources (each capability's
# CMakeLists.txt names its folders per system to tevra_platform_library, cmake/tevra.cmake).
set(tevra_os_folders posix linux windows)

# tevra_keep_own_system_headers(<list>): drops from <list> the headers of the other systems'
# folders. Those compile only against that system's own headers, so the checks that compile
# headers on their own take the system they run for (TEVRA_HEADER_SYSTEM, Linux unless told).
function(tevra_keep_own_system_headers var)
  if(TEVRA_HEADER_SYSTEM STREQUAL "Windows")
    set(other "posix|linux")
  else()
    set(other "windows")
  endif()
  set(kept ${${var}})
  list(FILTER kept EXCLUDE REGEX "(^|/)src/platform/[^/]+/(${other})/")
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# tevra_program_headers(<out> <root> [CONFIGURE_DEPENDS]): the program's headers under <root>,
# relative to it and sorted, those of the other systems' folders left out.
function(tevra_program_headers out root)
  file(GLOB_RECURSE headers RELATIVE ${root} ${ARGN} ${root}/src/*.hpp ${root}/src/*.h)
  tevra_keep_own_system_headers(headers)
  list(SORT headers)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# A platform implementation's own header (a `model/` or `detail/` folder) or a control interface
# (`control.hpp`, what tests use to act as the page or the user).
set(tevra_platform_private_regex
    "^[ \t]*#[ \t]*include[ \t]*[<\"][^\">]*platform/([^\">]*/)?(model/[^\">]*|detail/[^\">]*|control\\.hpp|control/[^\">]*)[\">]")
# An implementation of an interface (a fake or a model: it overrides): none in the platform's
# interface headers, so that including one brings no stand-in.
set(tevra_override_regex "^[^/]*[) \t]override[ \t]*[;{]")

# The tests' own files (tests/): the program's code includes none of them, but for the areas
# named here. The benchmarks drive the program against the tests' fake peers.
set(tevra_test_file_users bench)

# The layers, bottom first. A folder includes the folders of the layers below its own and, in
# its own layer, the folders listed before it; nothing above. A folder of the program's areas
# that no layer names fails the check: give it its place here.
set(tevra_layers vocabulary platform foundations shell runtime records networking wiring command_rows subsystems
    services run entry)
# Results, JSON aliases and depth limits, UTF-8, hex, console lines and debug forms.
set(tevra_layer_vocabulary src/vocabulary)
# The platform capabilities.
set(tevra_layer_platform src/platform src/platform/system src/platform/hid src/platform/uia src/platform/word
    src/platform/spooler src/platform/desktop)
# Logs, panics, threads, local time: they call the platform.
set(tevra_layer_foundations src/core)
# The desktop shell panics and writes the debug log, so it sits over the foundations.
set(tevra_layer_shell src/platform/shell)
set(tevra_layer_runtime src/runtime)
# The JSON record engine, the shared records, AppState.
set(tevra_layer_records src/types)
set(tevra_layer_networking src/net)
# The application configuration and the managed states.
set(tevra_layer_wiring app_config src/app)
# What a command handler sees of a request, the row of a command table, the shared row helpers.
set(tevra_layer_command_rows src/commands)
set(tevra_layer_subsystems src/dock src/autocorrect src/auth src/files src/directus src/simulation src/word_suggest
    src/enrollment src/transcription src/transfer src/print_inbox src/summarize src/tevrareco src/clinical_trials)
# Microphone, tray, global shortcuts, Xplore anchoring, the close road, the web-view runtime probe.
set(tevra_layer_services src/services)
# The command table, dispatch and the application's run.
set(tevra_layer_run src/lib)
# The process entry and the build-time generators.
set(tevra_layer_entry src/main tools bench)

# The namespace of a folder (cmake/layer_check.cmake): its files open `tevra::<folder>` (for
# src/<area> and src/platform/<capability>, `tevra::<area>` and `tevra::platform::<capability>`)
# or namespaces nested in it, and another folder's namespace only to declare its classes ahead
# (a block of `class X;` lines). The folders named here open what their variable says instead.
set(tevra_namespace_src/main "tevra")
# The vocabulary is everyone's: its aliases sit in tevra itself, its helpers in namespaces of
# their own name.
set(tevra_namespace_src/vocabulary "tevra|tevra::(vocabulary|utf8|hex)")
# Folders whose files still open another folder's namespace (none: every folder has its own).
set(tevra_namespace_pending)

# Header weights (cmake/header_weight.cmake): the KiB of text a header preprocesses to on its own.
# The light headers (at most tevra_header_weight_light) are also compiled on their own. The light
# ceiling sits above the standard library and nlohmann/json_fwd.hpp (1361 KiB) and below the full
# nlohmann/json.hpp (3487 KiB) and Asio's coroutine headers (2174 KiB and more): a light header
# that includes either fails. Pairs of a path pattern and its budget, the first match counts.
set(tevra_header_weight_light 2100)
set(tevra_header_weight_default 5200)
set(tevra_header_weights
  # Results, JSON aliases and depth limits, UTF-8, hex, console lines and debug forms.
  "^src/vocabulary/" 2100
  # The JSON record engine and the records and texts declared with it.
  "^src/types/json/" 2100
  "^src/types/(assistant|ehr|frontend|transcription)_records[.]hpp$" 2100
  "^src/types/(transcription_messages|error_reply|exceptions|audio_frames|text_helpers)[.]hpp$" 2100
  "^src/directus/reply[.]hpp$" 2100
  # The transcription state holds its locks and its open files: not light (the shell's interface
  # and the records), but without Asio, whose coroutine header alone would take it past its budget.
  "^src/types/transcription_types[.]hpp$" 2800
  # The coroutine type named without Asio: no include at all.
  "^src/runtime/task_fwd[.]hpp$" 8
  # What holders of a clock, a cancellation signal, an async lock or the thread registry parse:
  # the standard library only, their waiting lists stay in the runtime's sources.
  "^src/runtime/clock[.]hpp$" 1200
  "^src/runtime/async_mutex[.]hpp$" 1600
  "^src/runtime/cancel[.]hpp$" 1800
  "^src/runtime/thread_registry[.]hpp$" 2100
  "^src/transcription/dictation_route[.]hpp$" 2100
  # Over the shell's interface (2296 KiB) and without Asio's coroutine header (2258 KiB on its own,
  # about 500 KiB beyond the standard library): the managed states, the main-thread hand-off and
  # the services that hold a signal or a clock.
  "^src/app/(states|main_thread)[.]hpp$" 2500
  # Asio's coroutine type without the waiting list (about 330 KiB more): the runtime's interface
  # and the manual clock.
  "^src/runtime/(runtime|manual_clock)[.]hpp$" 2500
  "^src/services/speech_mike[.]hpp$" 2500
  "^src/services/xplore_anchor[.]hpp$" 2800
  # Headers that build or read JSON values inline, and so include the full JSON library (any
  # other header declares its types only): the command rows and what they are written with, the
  # shell's messages, store, control and model state, the sign-in window's helpers, the plugins'
  # table, the tray's menu.
  "^src/[a-z_]+/([a-z_]+_rows|command_row)[.]hpp$" 5200
  "^src/(commands/command_call|lib/dispatch|lib/plugins|auth/auth_window|services/tray)[.]hpp$" 5200
  "^src/platform/shell/(messages|store|control|model/state|model/builtins)[.]hpp$" 5200)

# Headers that no source includes first (they have no source of their own, and their includers'
# sources begin with their own header), which the header check compiles alone although they
# are not light (cmake/header_home_check.cmake). A new header is rather the first include of its
# own source or of its test, which costs nothing more.
set(tevra_headers_compiled_alone
  # The command rows each subsystem gives the command table.
  "^src/[a-z_]+/([a-z_]+_rows|command_row)[.]hpp$"
  # Interfaces whose implementations sit in per-OS or model folders.
  "^src/platform/desktop/(control|desktop|keyboard)[.]hpp$"
  "^src/platform/(hid/hid_device|spooler/spooler|uia/automation|uia/element)[.]hpp$"
  "^src/platform/shell/model/tray_state[.]hpp$"
  # Templates and inline helpers.
  "^src/runtime/(task|until_cancelled|detail/race|detail/run_on)[.]hpp$"
  "^src/(auth/sign_in_support|core/thread_starter|directus/path_segment|transcription/cells)[.]hpp$")

# tevra_header_budget(<budget> <light> <listed> <header>): the budget of a header, in KiB of
# preprocessed text, whether it is a light one, and whether a pattern names it.
function(tevra_header_budget out_budget out_light out_listed header)
  set(${out_budget} ${tevra_header_weight_default} PARENT_SCOPE)
  set(${out_light} FALSE PARENT_SCOPE)
  set(${out_listed} FALSE PARENT_SCOPE)
  set(pairs ${tevra_header_weights})
  while(pairs)
    list(POP_FRONT pairs pattern budget)
    if(header MATCHES "${pattern}")
      set(${out_budget} ${budget} PARENT_SCOPE)
      set(${out_listed} TRUE PARENT_SCOPE)
      if(budget LESS_EQUAL tevra_header_weight_light)
        set(${out_light} TRUE PARENT_SCOPE)
      endif()
      return()
    endif()
  endwhile()
endfunction()

# tevra_header_compiled_alone(<out> <header>): whether the header check compiles the header on its
# own: a light one, or one of tevra_headers_compiled_alone.
function(tevra_header_compiled_alone out header)
  tevra_header_budget(budget light listed ${header})
  set(alone ${light})
  foreach(pattern IN LISTS tevra_headers_compiled_alone)
    if(header MATCHES "${pattern}")
      set(alone TRUE)
    endif()
  endforeach()
  set(${out} ${alone} PARENT_SCOPE)
endfunction()

# tevra_first_include(<out> <source> <root>): the header of the tree that <source> includes first
# (relative to <root>), resolved as the compiler does; empty when it includes none of the tree's.
function(tevra_first_include out source root)
  set(${out} "" PARENT_SCOPE)
  file(STRINGS ${source} lines REGEX "${tevra_include_regex}" LIMIT_COUNT 1)
  if(NOT lines MATCHES "${tevra_include_regex}")
    return()
  endif()
  set(name ${CMAKE_MATCH_1})
  get_filename_component(dir ${source} DIRECTORY)
  foreach(base ${root}/src ${root} ${dir})
    if(EXISTS ${base}/${name} AND NOT IS_DIRECTORY ${base}/${name})
      get_filename_component(first ${base}/${name} ABSOLUTE)
      file(RELATIVE_PATH first ${root} ${first})
      set(${out} ${first} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# tevra_header_homes(<out> <root> [PROGRAM]): the headers (relative to <root>) that are the first
# include of a source of the program or of the tests (but for the sample trees of the tree checks;
# PROGRAM: of the program only): the build compiles each of them alone, at the head of that source.
# A test source whose first include is a program header that no program source includes first is
# compiled alone (tevra_unity, cmake/tevra.cmake), not in a unit with others.
function(tevra_header_homes out root)
  set(globs ${root}/src/*.cpp ${root}/app_config/*.cpp ${root}/tools/*.cpp ${root}/bench/*.cpp)
  if(NOT "PROGRAM" IN_LIST ARGN)
    list(APPEND globs ${root}/tests/*.cpp)
  endif()
  file(GLOB_RECURSE sources ${globs})
  list(FILTER sources EXCLUDE REGEX "^${root}/tests/layers/")
  set(homes)
  foreach(source IN LISTS sources)
    tevra_first_include(first ${source} ${root})
    if(first)
      list(APPEND homes ${first})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES homes)
  set(${out} ${homes} PARENT_SCOPE)
endfunction()

# tevra_rule_require(<check> <variable>...): stops the check, naming the first variable not set.
macro(tevra_rule_require tevra_check)
  foreach(tevra_variable ${ARGN})
    if(NOT ${tevra_variable})
      message(FATAL_ERROR "${tevra_check}: ${tevra_variable} is not set")
    endif()
  endforeach()
endmacro()

# tevra_rule_files(<out> <root>): the files of the program's areas under <root>.
function(tevra_rule_files out root)
  set(globs)
  foreach(area IN LISTS tevra_rule_areas)
    foreach(ext IN LISTS tevra_rule_extensions)
      list(APPEND globs ${root}/${area}/*.${ext})
    endforeach()
  endforeach()
  file(GLOB_RECURSE files ${globs})
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# tevra_rule_line_number(<out> <file> <line>): the number of the first line of <file> that reads
# <line> (as file(STRINGS) gave it).
function(tevra_rule_line_number out file line)
  file(READ ${file} content)
  string(FIND "\n${content}\n" "\n${line}\n" at)
  if(at LESS 0)
    string(FIND "\n${content}\n" "\n${line}\r\n" at)
  endif()
  set(number 0)
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${content}" 0 ${at} before)
    string(REGEX MATCHALL "\n" ends "${before}")
    list(LENGTH ends number)
    math(EXPR number "${number} + 1")
  endif()
  set(${out} ${number} PARENT_SCOPE)
endfunction()

# tevra_rule_offending_lines(<out> <file> <shown> <regex>): appends "  <shown>:<number>: <line>" to
# the list <out> for each line of <file> that matches <regex>.
function(tevra_rule_offending_lines tevra_out file shown regex)
  set(found ${${tevra_out}})
  file(STRINGS ${file} lines REGEX "${regex}")
  foreach(line IN LISTS lines)
    tevra_rule_line_number(number ${file} "${line}")
    string(STRIP "${line}" line)
    list(APPEND found "  ${shown}:${number}: ${line}")
  endforeach()
  set(${tevra_out} ${found} PARENT_SCOPE)
endfunction()

# tevra_rule_code_text(<out> <file>): the text of <file> as the compiler reads its code: each
# comment, string or character literal (raw ones included) and preprocessor line becomes a space,
# so that what a check finds there is code. Digit separators go too (1'000 is no literal).
function(tevra_rule_code_text out file)
  file(READ ${file} text)
  # Raw literals first, by hand: a regular expression cannot match their closing delimiter.
  while(text MATCHES "R\"")
    string(REGEX MATCH "(^|[^A-Za-z0-9_])(u8|u|U|L)?R\"([^ ()\\\\\t\r\n\"]*)\\(" opening "${text}")
    if(NOT opening)
      break()
    endif()
    set(before_char "${CMAKE_MATCH_1}")
    set(closing ")${CMAKE_MATCH_3}\"")
    string(FIND "${text}" "${opening}" start)
    string(LENGTH "${opening}" length)
    math(EXPR body "${start} + ${length}")
    string(SUBSTRING "${text}" ${body} -1 rest)
    string(FIND "${rest}" "${closing}" end)
    if(end LESS 0)
      set(rest "")
    else()
      string(LENGTH "${closing}" length)
      math(EXPR end "${end} + ${length}")
      string(SUBSTRING "${rest}" ${end} -1 rest)
    endif()
    string(SUBSTRING "${text}" 0 ${start} before)
    set(text "${before}${before_char} ${rest}")
  endwhile()
  # One pass from left to right, so that whichever of a comment and a literal begins first hides
  # the other.
  string(REGEX REPLACE
    "[0-9A-Fa-f]'[0-9A-Fa-f]|//[^\n]*|/[*][^*]*[*]+([^/*][^*]*[*]+)*/|\"[^\"\\\\\n]*(\\\\.[^\"\\\\\n]*)*\"|'[^'\\\\\n]*(\\\\.[^'\\\\\n]*)*'"
    " " text "${text}")
  string(REGEX REPLACE "(^|\n)[ \t]*#([^\n]*\\\\\r?\n)*[^\n]*" "\\1 " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# tevra_rule_scopes(<prefix> <file>): the namespaces and classes <file> defines, read from its code
# as the compiler reads it (tevra_rule_code_text): a namespace may be indented, nested in another
# (`namespace tevra { namespace core {`), written `tevra::core{`, or have its brace on the next
# line or comments in between. Sets
#   <prefix>_namespaces: the full name of each named namespace opened to define something; a block
#     that declares classes ahead only (`class X;`, `template <...> struct Y;`) or that only holds
#     other namespaces defines nothing of its own;
#   <prefix>_classes: for each class defined, "<name>|<names in its base clause, comma-separated>|
#     <1 when it declares a pure virtual function, else 0>".
function(tevra_rule_scopes prefix file)
  tevra_rule_code_text(text ${file})
  set(ws "[ \t\r\n]")
  set(id "[A-Za-z_][A-Za-z0-9_]*")
  # The text as a list of the pieces between braces and the braces themselves; `;` (which a list
  # would split on) becomes a backquote, and brackets (which would keep a list from splitting) spaces.
  string(REPLACE ";" "`" text "${text}")
  string(REGEX REPLACE "[][\\\\]" " " text "${text}")
  string(REGEX REPLACE "([{}])" ";\\1;" pieces "${text}")
  set(namespaces)
  set(classes)
  # Scope 0 is the file; each scope has a kind (file, namespace, anonymous, class, other), the
  # namespace its contents belong to, the code directly in it, and whether it holds a scope that is
  # no namespace.
  set(depth 0)
  set(kind_0 file)
  set(ns_0 "")
  set(own_0 "")
  set(holds_0 FALSE)
  set(piece "")
  foreach(token IN LISTS pieces)
    if(token STREQUAL "{")
      set(parent ${depth})
      math(EXPR depth "${depth} + 1")
      set(holds_${depth} FALSE)
      set(own_${depth} "")
      set(ns_${depth} "${ns_${parent}}")
      if(piece MATCHES "^(.*[^A-Za-z0-9_])?namespace${ws}*(${id}(${ws}*::${ws}*(inline${ws}+)?${id})*)?${ws}*$")
        string(APPEND own_${parent} " ${CMAKE_MATCH_1}")
        string(REGEX REPLACE "${ws}|inline" "" name "${CMAKE_MATCH_2}")
        if(name STREQUAL "")
          set(kind_${depth} anonymous)
        else()
          set(kind_${depth} namespace)
          if(ns_${parent} STREQUAL "")
            set(ns_${depth} "${name}")
          else()
            set(ns_${depth} "${ns_${parent}}::${name}")
          endif()
        endif()
      else()
        string(APPEND own_${parent} " ${piece}")
        set(holds_${parent} TRUE)
        set(kind_${depth} other)
        set(class_name)
        if(piece MATCHES "(^|[^A-Za-z0-9_])(enum${ws}+)?(class|struct)${ws}+(${id})${ws}*(<[^{]*>)?${ws}*(final${ws}*)?(:([^:][^{]*)?)?$")
          if("${CMAKE_MATCH_2}" STREQUAL "")
            set(class_name "${CMAKE_MATCH_4}")
            set(base_clause "${CMAKE_MATCH_8}")
          endif()
        endif()
        if(class_name)
          set(kind_${depth} class)
          set(class_${depth} "${class_name}")
          string(REGEX MATCHALL "${id}" bases "${base_clause}")
          list(REMOVE_ITEM bases public protected private virtual)
          list(JOIN bases "," bases_${depth})
        endif()
      endif()
      set(piece "")
    elseif(token STREQUAL "}")
      string(APPEND own_${depth} " ${piece}")
      set(piece "")
      if(depth EQUAL 0)
        continue()  # more closing braces than opening ones (a brace in an #if branch): ignored
      endif()
      math(EXPR parent "${depth} - 1")
      set(code "${own_${depth}}")
      if(kind_${depth} STREQUAL "namespace" OR kind_${depth} STREQUAL "anonymous")
        string(REGEX REPLACE "(template${ws}*<[^<>{}`]*>${ws}*)?(class|struct)${ws}+${id}${ws}*`" " " code "${code}")
        set(defines ${holds_${depth}})
        if(code MATCHES "[^ \t\r\n]")
          set(defines TRUE)
        endif()
        if(defines AND kind_${depth} STREQUAL "namespace")
          list(APPEND namespaces "${ns_${depth}}")
        elseif(defines)
          set(holds_${parent} TRUE)  # an anonymous namespace's contents are its parent's
        endif()
      elseif(kind_${depth} STREQUAL "class")
        set(abstract 0)
        if(code MATCHES "\\)${ws}*(const${ws}*)?&*${ws}*(noexcept${ws}*)?(override${ws}*)?=${ws}*0${ws}*`")
          set(abstract 1)
        endif()
        list(APPEND classes "${class_${depth}}|${bases_${depth}}|${abstract}")
      endif()
      set(depth ${parent})
    else()
      set(piece "${token}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES namespaces)
  set(${prefix}_namespaces ${namespaces} PARENT_SCOPE)
  set(${prefix}_classes ${classes} PARENT_SCOPE)
endfunction()

# tevra_rule_section(<report> <heading> <item>...): appends "<heading>:" and the items, one per
# line, to the list <report> when there is any item.
# (Its parameters are named apart from any caller's list, which a function's own names would hide.)
function(tevra_rule_section tevra_report tevra_heading)
  if(ARGN)
    list(JOIN ARGN "\n" listed)
    set(sections ${${tevra_report}})
    list(APPEND sections "${tevra_heading}:\n${listed}")
    set(${tevra_report} ${sections} PARENT_SCOPE)
  endif()
endfunction()

# Ends a tree check: fails with every section of its report, when it has any.
function(tevra_rule_fail_on tevra_report)
  if(${tevra_report})
    list(JOIN ${tevra_report} "\n" text)
    message(FATAL_ERROR "${text}")
  endif()
endfunction()
