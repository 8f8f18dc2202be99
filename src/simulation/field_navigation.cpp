// Field navigation: to the next or previous bracketed placeholder in a text editor (through
// Word, else the editor's replace box and a search for "[]"), to the next or previous input
// field with Tab or Shift+Tab elsewhere.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/desktop/clipboard.hpp"
#include "simulation/command_text.hpp"
#include "simulation/paste.hpp"
#include "simulation/paste_target.hpp"
#include "simulation/voice_actions.hpp"
#include "simulation/voice_keys.hpp"
#include "simulation/word_nav.hpp"
#include "vocabulary/console.hpp"

namespace tevra::simulation {
namespace {

using namespace std::chrono_literals;
using detail::character;
using detail::named;
namespace vk = platform::desktop::vk;

constexpr std::array<std::string_view, 8> kEditorExes = {"code.exe",    "winword.exe", "notepad.exe",   "soffice.bin",
                                                         "wordpad.exe", "abiword.exe", "notepad++.exe", "sublime_text.exe"};
constexpr std::string_view kPlaceholderSearch = "[]";
constexpr auto kNavGap = 20ms;

// The keyboard road shared by both directions, up to the clipboard's return.
void keyboard_fallback(const InsertionContext& cx, platform::desktop::KeySimulator& sim, bool forward) {
  // Borrowed for the search text; not while a paste of ours still waits in the target, which
  // will read it: the search text is typed then.
  auto loan = borrow_clipboard(cx);
  (void)sim.click(named(forward ? vk::kRight : vk::kLeft));
  cx.pause(50ms);
  detail::ctrl_chord(cx, sim, character('h'), kNavGap);
  cx.pause(400ms);
  detail::ctrl_chord(cx, sim, character('a'), kNavGap);
  cx.pause(50ms);
  enter_placeholder_search_text(cx, sim, loan.has_value());
  (void)sim.click(named(vk::kReturn));
  cx.pause(500ms);
  (void)sim.click(named(vk::kEscape));
  cx.pause(300ms);
  detail::ctrl_chord(cx, sim, character('h'), kNavGap);
  cx.pause(300ms);
  (void)sim.click(named(vk::kEscape));
  cx.pause(200ms);
  (void)sim.click(named(vk::kEscape));
  if (forward) {
    cx.pause(150ms);
  } else {
    cx.pause(200ms);
    detail::ctrl_chord(cx, sim, named(vk::kPrior), kNavGap);
    cx.pause(150ms);
  }
  // The clipboard was only borrowed: give back what it held, or leave it empty.
  if (loan) {
    const auto receiver = paste_receiver(cx);
    return_clipboard(cx, std::move(*loan), receiver, paste_handled(cx, receiver, kPasteHandledLimit));
  }
}

void navigate(const InsertionContext& cx, bool forward) {
  auto sim = cx.desktop.keyboard().simulator();
  if (!is_text_editor_foreground(cx)) {
    if (!sim) return;
    if (forward) {
      vocabulary::print_stdout_line("[BOOKMARK] Not a text editor — sending Tab for field navigation");
      (void)(*sim)->click(named(vk::kTab));
    } else {
      vocabulary::print_stdout_line("[BOOKMARK] Not a text editor — sending Shift+Tab for field navigation");
      (void)(*sim)->press(named(vk::kShift));
      (void)(*sim)->click(named(vk::kTab));
      (void)(*sim)->release(named(vk::kShift));
    }
    return;
  }
  if (word_select_adjacent_placeholder(word_env_of(cx), forward)) {
    vocabulary::print_stdout_line(forward ? "[BOOKMARK] navigate_bookmark_next via COM (balise suivante)"
                       : "[BOOKMARK] navigate_bookmark_prev via COM (balise précédente)");
    return;
  }
  if (!sim) return;
  keyboard_fallback(cx, **sim, forward);
  vocabulary::print_stdout_line(forward ? "[BOOKMARK] navigate_bookmark_next executed" : "[BOOKMARK] navigate_bookmark_prev executed");
}

}  // namespace

bool is_text_editor_foreground(const InsertionContext& cx) {
  auto fg = cx.desktop.foreground_window();
  if (fg == platform::desktop::kNoWindow) return false;
  auto pid = cx.desktop.window_process_id(fg);
  if (pid == 0 || pid == cx.desktop.current_process_id()) return false;
  auto path = cx.desktop.process_image_path(pid);
  if (!path) return false;
  std::string full = detail::lower(clip_to_utf16_units(*path, kImagePathUnits));
  auto slash = full.rfind('\\');
  std::string exe = slash == std::string::npos ? full : full.substr(slash + 1);
  const bool editor = std::find(kEditorExes.begin(), kEditorExes.end(), exe) != kEditorExes.end();
  vocabulary::print_stdout_line(fmt::format("[BOOKMARK] foreground exe='{}' is_editor={}", exe, editor ? "true" : "false"));
  return editor;
}

void navigate_bookmark_next(const InsertionContext& cx) { navigate(cx, true); }
void navigate_bookmark_prev(const InsertionContext& cx) { navigate(cx, false); }

void enter_placeholder_search_text(const InsertionContext& cx, platform::desktop::KeySimulator& sim, bool may_paste) {
  if (may_paste && cx.desktop.clipboard().set_text(kPlaceholderSearch)) {
    cx.pause(50ms);
    detail::ctrl_chord(cx, sim, character('v'), kNavGap);
    cx.pause(200ms);
  } else {
    (void)sim.type_text(kPlaceholderSearch);
    cx.pause(100ms);
  }
}

}  // namespace tevra::simulation
