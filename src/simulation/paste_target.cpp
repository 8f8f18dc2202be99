/*
 * Decides whether dictated text may go to the window in front, and logs the reason when it may
 * not. The main path first takes one snapshot of the foreground window (class, title, executable,
 * dialog flag) and runs it through refusals by executable and by dialog. The class lists come
 * next, and UI Automation is asked about the focused control only when the window class is not
 * already a known editor. Window texts are cut to fixed UTF-16 sizes before they are compared or
 * logged. The only state shared between calls is the key of the last dialog described, held under
 * a mutex so that a dialog which stays in front is read once.
 */
#include "simulation/paste_target.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "core/logs.hpp"
#include "vocabulary/console.hpp"
#include "vocabulary/utf8.hpp"
#include "simulation/command_text.hpp"
#include "simulation/form_fields.hpp"

namespace tevra::simulation {
namespace {

using platform::desktop::kNoWindow;
using platform::desktop::WindowHandle;

constexpr std::string_view kDialogPrefix = "bosa_sdm_";
constexpr std::size_t kDialogTextsMaxChars = 400;
// Counts the names collected, not the elements visited: unnamed elements cost nothing against it.
constexpr std::size_t kDialogWalkMaxNames = 40;
constexpr std::size_t kDialogWalkMaxDepth = 3;
constexpr std::string_view kNoReadableText = "<aucun texte lisible>";

// Compared with the whole file name, without its folder and ignoring ASCII case. A match refuses
// the window before its class or its focused control is looked at.
constexpr std::array<std::string_view, 12> kNeverTargetExes = {
    "wt.exe",      "cmd.exe",      "code.exe",      "pwsh.exe",       "idea64.exe",          "devenv.exe",
    "conhost.exe", "explorer.exe", "pycharm64.exe", "powershell.exe", "code - insiders.exe", "windowsterminal.exe"};
// A window of one of these classes is refused even when its focused control would take text.
constexpr std::array<std::string_view, 13> kShellClasses = {"Start",
                                                            "WorkerW",
                                                            "Progman",
                                                            "SearchHost",
                                                            "Shell_TrayWnd",
                                                            "WindowsDashboard",
                                                            "ForegroundStaging",
                                                            "TaskListThumbnailWnd",
                                                            "MultitaskingViewFrame",
                                                            "Shell_SecondaryTrayWnd",
                                                            "Windows.UI.Core.CoreWindow",
                                                            "XamlExplorerHostIslandWindow",
                                                            "Shell_InputSwitchTopLevelWindow"};
// A match here stands in for the UI Automation check in has_paste_target, so a class belongs in
// the list only if its window takes text whatever control has the focus.
constexpr std::array<std::string_view, 5> kKnownEditorClasses = {kWordDocumentClass, kWordFrameClass, "Notepad", "WordPadClass",
                                                                 "rctrl_renwnd32"};
// Compared case-sensitively.
constexpr std::array<std::string_view, 6> kPaneClasses = {kWordDocumentClass, kWordPaneClass, "SALFRAME",
                                                          "Scintilla", "NetUIHWND", "OneNote::Document"};
// Fragments looked for anywhere in the class name, case-sensitively, which is why some appear in
// two spellings. "fui-Combobox" passes through "fui-".
constexpr std::array<std::string_view, 7> kComboBoxHints = {"input", "Input", "textbox", "Textbox",
                                                            "fui-",  "search", "Search"};

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes its length from `a` alone and would read
  // past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: std::tolower is undefined for a negative char, which a byte of a
           // UTF-8 accent can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <std::size_t N>
bool in_list_ci(std::string_view name, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view m) { return equals_ascii_ci(name, m); });
}

std::string_view yes_no(bool b) { return b ? "true" : "false"; }

// The lines name other applications' classes, titles and texts: one line whatever they hold.
void log(std::string_view line) { core::append_debug_log(core::single_log_line(line)); }

}  // namespace

std::string clip_to_utf16_units(std::string_view text, std::size_t units) {
  // Without this, `units - 1` would wrap around to a huge budget and nothing would be cut.
  if (units == 0) return {};
  std::size_t budget = units - 1;  // the terminating zero takes one
  std::string out;
  for (char32_t c : utf8::decode(text)) {
    // Characters beyond U+FFFF take a surrogate pair. With units = 4 the budget is 3: "ab" uses
    // two, an emoji needs two more, and the result stays "ab".
    std::size_t need = c > 0xFFFF ? 2 : 1;
    // Stops instead of skipping, so the result is always a prefix of the text, even if a later,
    // narrower character would still fit.
    if (need > budget) break;
    budget -= need;
    utf8::append(out, c);
  }
  return out;
}

std::string window_class_of(const InsertionContext& cx, WindowHandle window) {
  return clip_to_utf16_units(cx.desktop.class_name(window), kClassNameUnits);
}

std::string window_title_of(const InsertionContext& cx, WindowHandle window, std::size_t units) {
  return clip_to_utf16_units(cx.desktop.window_text(window), units);
}

bool is_dialog_class(std::string_view class_name) {
  if (equals_ascii_ci(class_name, "#32770") || equals_ascii_ci(class_name, "NUIDialog")) return true;
  return class_name.size() >= kDialogPrefix.size() && equals_ascii_ci(class_name.substr(0, kDialogPrefix.size()), kDialogPrefix);
}

// Empty when the process id is 0 or the path cannot be read. An empty name matches no entry of the
// executable list, so such a window is judged by its class and its focused control alone.
std::string process_image_name(const InsertionContext& cx, platform::desktop::ProcessId pid) {
  if (pid == 0) return {};
  auto path = cx.desktop.process_image_path(pid);
  if (!path) return {};
  std::string full = clip_to_utf16_units(*path, kImagePathUnits);
  if (full.empty()) return {};
  auto slash = full.rfind('\\');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

ForegroundWindowInfo describe_foreground_window(const InsertionContext& cx) {
  ForegroundWindowInfo info;
  WindowHandle fg = cx.desktop.foreground_window();
  // With no foreground window the defaults stand: empty texts, handle 0, not a dialog.
  // has_paste_target then refuses for want of both a class and a title.
  if (fg == kNoWindow) return info;
  info.hwnd = static_cast<std::int64_t>(platform::desktop::to_integer(fg));
  info.class_name = window_class_of(cx, fg);
  info.title = std::string(detail::head(window_title_of(cx, fg, kTitleUnits), kTitleChars));
  auto pid = cx.desktop.window_process_id(fg);
  info.exe = process_image_name(cx, pid);
  // The process id rules out this process's own windows; the name fragment, sought in the
  // lowercased title and executable, also rules out windows of other processes that carry it.
  info.is_dialog = pid != cx.desktop.current_process_id() && !detail::lower(info.title).contains(kOwnNameFragment) &&
                   !detail::lower(info.exe).contains(kOwnNameFragment) && is_dialog_class(info.class_name);
  return info;
}

std::string join_distinct_texts(std::span<const std::string> texts) {
  std::vector<std::string_view> kept;
  for (const auto& t : texts) {
    auto trimmed = detail::trim(t);
    // Repeats are recognised after trimming, and the first occurrence keeps its place: " OK ", "",
    // "OK", "Annuler" gives "OK | Annuler".
    if (trimmed.empty() || std::find(kept.begin(), kept.end(), trimmed) != kept.end()) continue;
    kept.push_back(trimmed);
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += " | ";
    joined += kept[i];
  }
  // The cut comes after joining, so the last text may end midway.
  return std::string(detail::head(joined, kDialogTextsMaxChars));
}

namespace {

// The names of a dialog's elements, breadth first, at most four levels below the window.
std::vector<std::string> dialog_element_names(const InsertionContext& cx, WindowHandle window) {
  std::vector<std::string> names;
  auto client = cx.automation.create();
  if (!client) return names;
  auto root = (*client)->element_from_window(platform::desktop::to_integer(window));
  if (!root) return names;
  std::deque<std::pair<platform::uia::ElementRef, std::size_t>> queue;
  queue.emplace_back(std::move(*root), 0);
  // The name limit is tested before each element, so the walk ends with at most 40 names even if
  // elements are still queued.
  while (!queue.empty() && names.size() < kDialogWalkMaxNames) {
    // The reference is moved out of the queue before pop_front destroys its slot; `element` then
    // keeps it alive while its children are queued.
    auto [element, depth] = std::move(queue.front());
    queue.pop_front();
    if (auto name = element->current_name(); name && !detail::trim(*name).empty()) names.push_back(*name);
    // The window is depth 0. Elements at depth 3 still queue their children, which are read at
    // depth 4 but not expanded.
    if (depth <= kDialogWalkMaxDepth) {
      if (auto children = element->children()) {
        for (auto& child : *children) queue.emplace_back(std::move(child), depth + 1);
      }
    }
  }
  return names;
}

}  // namespace

std::string dialog_motif_suffix(const InsertionContext& cx, const ForegroundWindowInfo& info) {
  // Title and handle are part of the key, so a dialog whose title changes is described again. Only
  // the last key is kept: dialogs A, B, then A again are all three described.
  std::string key = fmt::format("{}|{}|{}", info.class_name, info.title, info.hwnd);
  {
    // Held only for the comparison, then taken again to store the key: the mutex is not kept while
    // another application's windows are being read, which can be slow.
    std::lock_guard lock(cx.state.dialog_key_mutex);
    if (cx.state.last_dialog_key == key) return {};
  }
  const WindowHandle window{static_cast<std::uint64_t>(info.hwnd)};
  std::vector<std::string> collected;
  for (WindowHandle child : cx.desktop.child_windows(window)) {
    std::string text = cx.desktop.window_text(child);
    if (!text.empty()) collected.push_back(std::move(text));
  }
  std::string texts = join_distinct_texts(collected);
  // Tested after joining, so child windows that hold only blanks also lead to the UI Automation
  // walk.
  if (texts.empty()) {
    auto names = dialog_element_names(cx, window);
    texts = join_distinct_texts(names);
  }
  {
    std::lock_guard lock(cx.state.dialog_key_mutex);
    // Stored even when no text was found, so an unreadable dialog is not walked again at the next
    // attempt.
    cx.state.last_dialog_key = std::move(key);
  }
  return fmt::format(", motif=\"{}\"", texts.empty() ? std::string(kNoReadableText) : texts);
}

bool is_never_dictation_target(std::string_view exe) { return in_list_ci(exe, kNeverTargetExes); }
bool is_shell_window_class(std::string_view class_name) { return in_list_ci(class_name, kShellClasses); }
bool is_known_editor_class(std::string_view class_name) { return in_list_ci(class_name, kKnownEditorClasses); }

// The checks run from exclusion to acceptance: own process, own title, Word's frame, then the
// focused control's state and type. A property that cannot be read counts against the control.
bool is_input_writeable(const InsertionContext& cx) {
  namespace ct = platform::uia::control_type;
  auto client = cx.automation.create();
  if (!client) return false;
  auto focused = (*client)->focused_element();
  if (!focused) return false;
  const auto& element = **focused;
  const std::uint32_t pid = element.current_process_id().value_or(0);
  if (pid == cx.desktop.current_process_id()) return false;
  if (WindowHandle fg = cx.desktop.foreground_window(); fg != kNoWindow) {
    std::string title = window_title_of(cx, fg, kClassNameUnits);
    if (title.contains("Tevra")) {
      vocabulary::print_stdout_line(fmt::format("[UIA-DIAG] Foreground window is Tevra ({}) → excluding", title));
      return false;
    }
    // Word is accepted on its frame class alone, whatever element has the focus. This has to stay
    // ahead of the enabled and control type checks, which could refuse it.
    if (window_class_of(cx, fg).contains(kWordFrameClass)) return true;
  }
  auto enabled = element.current_is_enabled();
  if (!enabled || !*enabled) return false;
  auto type = element.current_control_type();
  if (!type) return false;
  std::string name = element.current_name().value_or("");
  std::string cls = element.current_class_name().value_or("");
  vocabulary::print_stdout_line(fmt::format("[UIA-DIAG] control_type: {} | name: '{}' | class: '{}' | pid: {}", *type, name, cls, pid));
  bool writable = false;
  switch (*type) {
    case ct::kEdit:
    case ct::kDataGrid: {
      // Needs an explicit "not read-only": a control that does not report the value is refused.
      auto read_only = element.current_value_is_read_only();
      writable = read_only && !*read_only;
      break;
    }
    case ct::kDocument:
      // A document without a class name is refused even if it can take the keyboard focus.
      if (cls.empty()) return false;
      writable = element.current_is_keyboard_focusable().value_or(false);
      break;
    case ct::kCustom:
    case ct::kPane:
      // The control type says too little here, so only the listed classes pass, matched whole.
      writable = std::find(kPaneClasses.begin(), kPaneClasses.end(), cls) != kPaneClasses.end();
      break;
    case ct::kComboBox:
      writable = std::any_of(kComboBoxHints.begin(), kComboBoxHints.end(),
                             [&](std::string_view hint) { return cls.contains(hint); }) &&
                 element.current_is_keyboard_focusable().value_or(false);
      break;
    default: writable = false;
  }
  vocabulary::print_stdout_line(fmt::format("[UIA-DIAG] => is_input_writable: {}", yes_no(writable)));
  return writable;
}

bool has_paste_target(const InsertionContext& cx) {
  ForegroundWindowInfo info = describe_foreground_window(cx);
  // Comes before the dialog check, so a dialog of a listed program is refused without its texts
  // being gathered.
  if (is_never_dictation_target(info.exe)) {
    log(fmt::format("[COPY-PASTE] premier plan « {} » : jamais une cible de dictée (classe=\"{}\" titre=\"{}\") → "
                    "texte routé vers la textarea",
                    info.exe, info.class_name, info.title));
    return false;
  }
  // Must precede the writable check: a dialog's own edit field would otherwise pass as a target.
  if (info.is_dialog) {
    log(fmt::format("[COPY-PASTE] dialogue au premier plan (classe=\"{}\" titre=\"{}\" exe=\"{}\"{}) : aucun collage → "
                    "texte routé vers la textarea",
                    info.class_name, info.title, info.exe, dialog_motif_suffix(cx, info)));
    return false;
  }
  // The class test comes first and, when it matches, spares the UI Automation calls.
  const bool writable = is_known_editor_class(info.class_name) || is_input_writeable(cx);
  // A window needs a class or a title, a class outside the shell list, and a writable control. The
  // refusal line can therefore show a writable field, as with a search box in the shell.
  if ((!info.class_name.empty() || !info.title.empty()) && !is_shell_window_class(info.class_name) && writable) {
    return true;
  }
  log(fmt::format("[COPY-PASTE] premier plan sans cible de collage : classe=\"{}\" titre=\"{}\" exe=\"{}\" (champ de "
                  "saisie={}) → texte routé vers la textarea",
                  info.class_name, info.title, info.exe, yes_no(writable)));
  return false;
}

bool is_own_window_foreground(const InsertionContext& cx) {
  WindowHandle fg = cx.desktop.foreground_window();
  if (fg == kNoWindow) return false;
  // Goes by process id alone, unlike the dialog flag, which also looks at the title and the
  // executable name.
  return cx.desktop.window_process_id(fg) == cx.desktop.current_process_id();
}

}  // namespace tevra::simulation
