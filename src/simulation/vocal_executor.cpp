// The voice-command executor: each of the 45 command ids as key strokes, Word formatting with a
// keyboard fallback, field navigation, deletion of the last word and lower-casing the selection.
#include <array>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "core/logs.hpp"
#include "platform/desktop/clipboard.hpp"
#include "simulation/text_insertion.hpp"
#include "simulation/vocal_commands.hpp"
#include "simulation/voice_actions.hpp"
#include "simulation/voice_keys.hpp"
#include "simulation/word_nav.hpp"
#include "types/text_helpers.hpp"
#include "vocabulary/console.hpp"

namespace tevra::simulation {
namespace {

using namespace std::chrono_literals;
using namespace detail;
namespace vk = platform::desktop::vk;
using platform::desktop::KeyInput;

// Word formatting first; the keyboard shortcut when Word cannot do it.
void format_with_word(const std::function<Result<void>()>& word_call,
                      const std::function<void()>& fallback) {
  // The fallback runs only when the Word call returns an error, never after a success: bold,
  // italic and underline are toggles, so sending the shortcut as well would switch the style
  // straight back.
  auto done = word_call();
  if (done) {
    core::append_debug_log("[VOCAL-CMD] mise en forme appliquée via Word (COM)");
    return;
  }
  core::append_debug_log(
      core::single_log_line(fmt::format("[VOCAL-CMD] mise en forme via Word impossible ({}) → raccourci clavier", done.error())));
  fallback();
}

// Selects back to the previous word boundary with Ctrl+Shift+Left, then erases the selection with
// one Backspace. It works blind, without reading the text, and so serves as the fallback of
// delete_last.
void delete_previous_word_by_keys(const InsertionContext& cx) {
  auto& keyboard = cx.desktop.keyboard();
  // The third member marks a key release. The modifiers go down before Left and come up after it
  // in reverse order, so that the application sees Left with both held and no modifier stays down
  // afterwards.
  const std::array<KeyInput, 6> select = {{{vk::kControl, 0, false},
                                           {vk::kShift, 0, false},
                                           {vk::kLeft, 0, false},
                                           {vk::kLeft, 0, true},
                                           {vk::kShift, 0, true},
                                           {vk::kControl, 0, true}}};
  // send_input tells how many events were accepted. A count below 6 is reported, but the sequence
  // still goes on to the Backspace.
  if (auto sent = keyboard.send_input(select); sent < select.size()) report_partial_input(sent, select.size());
  // The selection must have taken effect before Backspace arrives; otherwise Backspace would erase
  // a single character instead of the word.
  cx.pause(80ms);
  const std::array<KeyInput, 2> erase = {{{vk::kBack, 0, false}, {vk::kBack, 0, true}}};
  if (auto sent = keyboard.send_input(erase); sent < erase.size()) report_partial_input(sent, erase.size());
  cx.pause(40ms);
}

// Tries the correction module first, because it knows which word it deleted and can log it, and
// uses bare keystrokes only when it gives nothing.
void delete_last(const VoiceContext& vx) {
  // An empty result means that no Backspace was sent, so the keyboard fallback below cannot delete
  // a second word.
  if (auto word = vx.correction.delete_word_before_caret()) {
    core::append_debug_log(
        core::single_log_line(fmt::format("[VOCAL-CMD] effacer ça : dernier mot effacé via N Backspaces: {}", *word)));
    return;
  }
  core::append_debug_log("[VOCAL-CMD] effacer ça : UIA indisponible, repli clavier");
  delete_previous_word_by_keys(vx.insertion);
}

// Drives the application's own search: Ctrl+F, the target word, Return to find it, Escape to close
// the search, then one arrow movement to leave the match on the requested side.
void insert_at_target(const InsertionContext& cx, std::string_view transcript, bool before) {
  // "insérer avant patient" yields "patient", lower-cased by the parser. A transcript that does
  // not start with one of the four insert prefixes, or has nothing after it, yields no target and
  // sends no key.
  auto target = parse_insert_target(transcript);
  if (!target) return;
  vocabulary::print_stdout_line(before ? fmt::format("[INSERT-BEFORE] Positioning cursor before: '{}'", *target)
                    : fmt::format("[INSERT-AFTER] Positioning cursor after: '{}'", *target));
  // Without a keyboard simulator the command ends here, before any key is sent.
  auto sim = cx.desktop.keyboard().simulator();
  if (!sim) return;
  // The results of the key calls below are dropped on purpose of sequence: a failed stroke does
  // not return early, so the release of Ctrl is still attempted.
  auto& s = **sim;
  (void)s.press(named(vk::kControl));
  (void)s.click(character('f'));
  (void)s.release(named(vk::kControl));
  // Gives the search box time to open and take the focus; text typed too early would go into the
  // document itself.
  cx.pause(200ms);
  (void)s.type_text(*target);
  cx.pause(100ms);
  (void)s.click(named(vk::kReturn));
  // The search needs time to reach the match before Escape closes it.
  cx.pause(200ms);
  (void)s.click(named(vk::kEscape));
  cx.pause(100ms);
  // With the match selected, Left collapses the selection to its start, which places the caret
  // before the word. Ctrl+Right moves by a word instead, to get past it.
  if (before) {
    (void)s.click(named(vk::kLeft));
  } else {
    (void)s.press(named(vk::kControl));
    (void)s.click(named(vk::kRight));
    (void)s.release(named(vk::kControl));
  }
}

// Lower-cases through the clipboard: copy the selection, convert the text, paste it over the
// selection that is still active.
void lowercase_selection(const InsertionContext& cx) {
  send_ctrl_char(cx, 'c');
  // The copy is done by the other application in its own time, so the clipboard is read only after
  // this wait.
  cx.pause(150ms);
  auto text = cx.desktop.clipboard().text();
  if (!text) return;
  // Ill-formed UTF-8 is replaced rather than making the conversion fail.
  std::string lowered = types::to_lower_full(*text, types::IllFormedUtf8::Replace);
  cx.pause(50ms);
  // The raw paste is needed here: copy_paste_text would apply the dictation rules and could add a
  // joining space or capitalise the first letter again.
  copy_paste_text_raw(cx, std::move(lowered));
}

// Keyboard counterpart of word_reset_formatting. In Word, Ctrl+Space clears the character
// formatting and Ctrl+Shift+N applies the Normal style.
void reset_format_keys(const InsertionContext& cx) {
  send_ctrl_key(cx, vk::kSpace);
  cx.pause(60ms);
  auto sim = cx.desktop.keyboard().simulator();
  if (!sim) return;
  (void)(*sim)->press(named(vk::kControl));
  (void)(*sim)->press(named(vk::kShift));
  (void)(*sim)->click(character('n'));
  (void)(*sim)->release(named(vk::kShift));
  (void)(*sim)->release(named(vk::kControl));
}

// Reaches the first or last field by starting a field search, jumping to one end of the document,
// then stepping back inwards. The two keys must match: Home goes with Page Down, End with Page Up.
void jump_to_end_field(const InsertionContext& cx, platform::desktop::VirtualKey home_or_end,
                       platform::desktop::VirtualKey page) {
  // This comes first because it also moves the caret; after the jump it would lose the document's
  // end just reached.
  navigate_bookmark_next(cx);
  cx.pause(300ms);
  send_ctrl_key(cx, home_or_end);
  cx.pause(200ms);
  send_ctrl_key(cx, page);
}

// Carries out a command; false only where the command says it was not carried out.
using Action = bool (*)(const VoiceContext& vx, std::optional<std::string_view> transcript);

// Turns statements into a captureless lambda, which the unary plus converts to a plain function
// pointer. The action reports true once the body has run, whatever the application did with the
// keys. A comma in the body must stand inside parentheses, or the preprocessor takes it for a
// second argument.
#define TEVRA_ACTION(body) \
  +[](const VoiceContext& vx, std::optional<std::string_view> transcript) -> bool { \
    const InsertionContext& cx = vx.insertion;                                      \
    (void)cx;                                                                       \
    (void)transcript;                                                               \
    body;                                                                           \
    return true;                                                                    \
  }

// Built once, on first use. Keep the number of rows equal to kVoiceCommandCount: an extra row does
// not compile, but a missing one does, and leaves an entry with an empty id and a null action.
const std::array<std::pair<std::string_view, Action>, kVoiceCommandCount>& command_actions() {
  static const std::array<std::pair<std::string_view, Action>, kVoiceCommandCount> table = {{
      {"new_paragraph", TEVRA_ACTION(tap_key(cx, vk::kReturn); cx.pause(90ms); tap_key(cx, vk::kReturn))},
      {"new_line", TEVRA_ACTION(tap_key(cx, vk::kReturn))},
      {"format_bold", TEVRA_ACTION(format_with_word(
                          [&] { return word_toggle_font_style(word_env_of(cx), WordFontStyle::Bold); },
                          [&] { send_ctrl_char(cx, 'b'); }))},
      {"format_italic", TEVRA_ACTION(format_with_word(
                            [&] { return word_toggle_font_style(word_env_of(cx), WordFontStyle::Italic); },
                            [&] { send_ctrl_char(cx, 'i'); }))},
      {"format_underline", TEVRA_ACTION(format_with_word(
                               [&] { return word_toggle_font_style(word_env_of(cx), WordFontStyle::Underline); },
                               [&] { send_ctrl_char(cx, 'u'); }))},
      {"format_normal", TEVRA_ACTION(format_with_word(
                            [&] { return word_reset_formatting(word_env_of(cx)); }, [&] { reset_format_keys(cx); }))},
      {"caps_next", TEVRA_ACTION(send_shift_f3(cx))},
      {"caps_all_next", TEVRA_ACTION(send_shift_f3(cx))},
      {"caps_lock_on", TEVRA_ACTION(send_shift_f3(cx))},
      {"lower_next", TEVRA_ACTION(send_shift_f3(cx))},
      {"lower_lock_off", TEVRA_ACTION(send_shift_f3(cx))},
      {"lower_lock_on", TEVRA_ACTION(lowercase_selection(cx))},
      {"caps_lock_off", TEVRA_ACTION(lowercase_selection(cx))},
      {"caps_selection", TEVRA_ACTION(send_shift_f3(cx))},
      {"caps_all_selection", TEVRA_ACTION(send_shift_f3(cx); cx.pause(80ms); send_shift_f3(cx))},
      {"delete_last", TEVRA_ACTION(delete_last(vx))},
      {"undo", TEVRA_ACTION(send_ctrl_char(cx, 'z'))},
      {"redo", TEVRA_ACTION(send_ctrl_char(cx, 'y'))},
      {"correct_all",
       TEVRA_ACTION(send_ctrl_char(cx, 'a'); cx.pause(150ms); send_ctrl_char(cx, 'c'); cx.pause(200ms))},
      {"go_back", TEVRA_ACTION(tap_key(cx, vk::kLeft))},
      {"select_all", TEVRA_ACTION(send_ctrl_char(cx, 'a'))},
      {"deselect", TEVRA_ACTION(tap_key(cx, vk::kRight))},
      {"select_word", TEVRA_ACTION(select_current_word(cx))},
      {"insert_before", TEVRA_ACTION(if (transcript) insert_at_target(cx, *transcript, true))},
      {"insert_after", TEVRA_ACTION(if (transcript) insert_at_target(cx, *transcript, false))},
      {"select_next_word", TEVRA_ACTION(send_ctrl_shift_key(cx, vk::kRight))},
      {"select_prev_word", TEVRA_ACTION(send_ctrl_shift_key(cx, vk::kLeft))},
      {"select_sentence", TEVRA_ACTION(tap_key(cx, vk::kHome); cx.pause(50ms); send_shift_key(cx, vk::kEnd))},
      {"select_next_sentence", TEVRA_ACTION(tap_key(cx, vk::kEnd); cx.pause(50ms); send_shift_key(cx, vk::kDown);
                                            send_shift_key(cx, vk::kEnd))},
      {"select_prev_sentence", TEVRA_ACTION(tap_key(cx, vk::kHome); cx.pause(50ms); send_shift_key(cx, vk::kUp);
                                            send_shift_key(cx, vk::kHome))},
      {"select_paragraph",
       TEVRA_ACTION(send_ctrl_shift_key(cx, vk::kUp); cx.pause(50ms); send_ctrl_shift_key(cx, vk::kDown))},
      {"field_next", TEVRA_ACTION(navigate_bookmark_next(cx))},
      {"field_prev", TEVRA_ACTION(navigate_bookmark_prev(cx))},
      {"field_first", +[](const VoiceContext& vx, std::optional<std::string_view>) -> bool {
         // Checked before any key is sent, so a refused command leaves the foreground window
         // untouched and the caller gets false.
         if (!is_text_editor_foreground(vx.insertion)) return false;
         jump_to_end_field(vx.insertion, vk::kHome, vk::kNext);
         return true;
       }},
      {"field_last", +[](const VoiceContext& vx, std::optional<std::string_view>) -> bool {
         if (!is_text_editor_foreground(vx.insertion)) return false;
         jump_to_end_field(vx.insertion, vk::kEnd, vk::kPrior);
         return true;
       }},
      {"field_start", TEVRA_ACTION(send_ctrl_key(cx, vk::kHome))},
      {"field_end", TEVRA_ACTION(send_ctrl_key(cx, vk::kEnd))},
      {"paragraph_start", TEVRA_ACTION(send_ctrl_key(cx, vk::kUp))},
      {"paragraph_end", TEVRA_ACTION(send_ctrl_key(cx, vk::kDown))},
      {"sentence_start", TEVRA_ACTION(tap_key(cx, vk::kHome))},
      {"sentence_end", TEVRA_ACTION(tap_key(cx, vk::kEnd))},
      {"reselect", TEVRA_ACTION(tap_key(cx, vk::kF3))},
      {"reselect_next", TEVRA_ACTION(tap_key(cx, vk::kF3))},
      {"reselect_prev", TEVRA_ACTION(send_shift_f3(cx))},
      {"correct_word", TEVRA_ACTION(send_ctrl_char(cx, 'c'))},
  }};
  return table;
}

#undef TEVRA_ACTION

}  // namespace

bool execute_vocal_command(const VoiceContext& vx, std::string_view command_id,
                           std::optional<std::string_view> transcript) {
  vocabulary::print_stdout_line(fmt::format("[VOCAL-CMD] Executing command: {}", command_id));
  // The transcript and Word's texts come from outside: one line of the log whatever they hold.
  core::append_debug_log(core::single_log_line(
      fmt::format("[VOCAL-CMD] exécution : {} (transcript={})", command_id, transcript.value_or(std::string_view()))));
  // Ids are compared exactly, case included, and the first matching row decides the result.
  for (const auto& [id, action] : command_actions()) {
    if (id == command_id) return action(vx, transcript);
  }
  vocabulary::print_stdout_line(fmt::format("[VOCAL-CMD] Unknown command_id: {}", command_id));
  return false;
}

void run_vocal_command_task(const VoiceContext& vx, std::string command_id, std::string transcript) {
  (void)execute_vocal_command(vx, command_id, transcript);
  // The flash comes last because it blocks; placed before the command it would delay the keys. It
  // does not depend on the command's result.
  vx.flash_led();
}

}  // namespace tevra::simulation
