// Correcting a word by voice: the selected word goes to the phonetic correction's popup, or to
// the front end when the popup cannot show; a spoken word can be searched and selected first.
#include "platform/desktop/clipboard.hpp"

#include <unicode/uchar.h>

#include <vector>

#include <fmt/format.h>

#include "vocabulary/utf8.hpp"
#include "simulation/command_text.hpp"
#include "simulation/voice_actions.hpp"
#include "simulation/voice_keys.hpp"
#include "vocabulary/console.hpp"

namespace tevra::simulation {
namespace {

using namespace std::chrono_literals;
using detail::character;
using detail::named;
namespace vk = platform::desktop::vk;

// Numbers of all three Unicode kinds stay, so "²" is kept as well as "2", while a comma or a
// bracket is dropped.
bool kept_in_word(char32_t c) {
  if (c == U'-' || c == U'\'') return true;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Trimming comes first because the loop stops at the first white space: "  bon jour" gives "bon",
// where a leading space would otherwise give an empty word.
std::string first_word(std::string_view text) {
  std::string_view rest = detail::trim(text);
  std::string word;
  for (char32_t c : utf8::decode(rest)) {
    if (detail::is_white_space(static_cast<std::int32_t>(c))) break;
    utf8::append(word, c);
  }
  return word;
}


// Reads the selection without touching the clipboard. Each failure gives nullopt, which sends
// read_selected_word on to its copy by keystroke.
std::optional<std::string> read_selected_word_by_automation(const InsertionContext& cx) {
  auto client = cx.automation.create();
  if (!client) return std::nullopt;
  auto focused = (*client)->focused_element();
  if (!focused) return std::nullopt;
  // When the focus is in this very process, its text is not the word to correct. A process id that
  // cannot be read does not stop the reading.
  if (auto pid = (*focused)->current_process_id(); pid && *pid == cx.desktop.current_process_id()) return std::nullopt;
  auto ranges = (*focused)->text_selection();
  if (!ranges || ranges->empty()) return std::nullopt;
  auto& range = *ranges->front();
  std::string text = range.text().value_or("");
  // A bare caret or a selection of blanks has no word to offer, so the range is widened to the
  // word around it and read again. If widening fails, the text stays blank and the length check
  // below decides.
  if (detail::trim(text).empty()) {
    (void)range.expand_to_word();
    text = range.text().value_or("");
  }
  std::string cleaned = clean_first_word(text);
  // The length is counted in UTF-8 bytes, not characters: "é" counts for 2.
  if (cleaned.size() < kMinCorrectionWordBytes) return std::nullopt;
  vocabulary::print_stdout_line(fmt::format("[CORRECT-WORD] UIA selection read: '{}' (cleaned: '{}')", detail::trim(text), cleaned));
  return cleaned;
}

}  // namespace

// The word is cut out first and filtered after, so "(bonjour), monsieur" gives "bonjour". Text
// that starts with a lone dash followed by a space gives just "-", because the words behind it are
// never looked at.
std::string clean_first_word(std::string_view text) {
  std::string out;
  for (char32_t c : utf8::decode(first_word(text))) {
    if (kept_in_word(c)) utf8::append(out, c);
  }
  return out;
}

void send_backspaces(const InsertionContext& cx, std::size_t count) {
  // A count of 0 still sends one backspace, and the upper bound keeps a large count from erasing
  // without limit.
  count = std::clamp<std::size_t>(count, 1, kMaxBackspaces);
  std::vector<platform::desktop::KeyInput> inputs;
  inputs.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    inputs.push_back({vk::kBack, 0, false});
    inputs.push_back({vk::kBack, 0, true});
  }
  // The whole run goes out in one batch of two inputs per backspace, so 3 backspaces make 6
  // inputs. A short count is reported but the rest is not sent again.
  if (auto sent = cx.desktop.keyboard().send_input(inputs); sent < inputs.size()) {
    detail::report_partial_input(sent, inputs.size());
  }
  cx.pause(40ms);
}

std::optional<std::string> read_selected_word(const InsertionContext& cx) {
  if (auto word = read_selected_word_by_automation(cx)) return word;
  detail::send_ctrl_char(cx, 'c');
  // The copy is carried out by the target program in its own time; reading at once could return
  // what the clipboard held before.
  cx.pause(250ms);
  auto text = cx.desktop.clipboard().text();
  if (!text) {
    vocabulary::print_stdout_line(fmt::format("[CORRECT-WORD] Failed to read clipboard: {}", text.error()));
    return std::nullopt;
  }
  std::string cleaned = clean_first_word(*text);
  if (cleaned.size() < kMinCorrectionWordBytes) {
    vocabulary::print_stdout_line(fmt::format("[CORRECT-WORD] Clipboard text too short: '{}'", detail::trim(*text)));
    return std::nullopt;
  }
  vocabulary::print_stdout_line(fmt::format("[CORRECT-WORD] Clipboard read: '{}' (cleaned: '{}')", detail::trim(*text), cleaned));
  return cleaned;
}

// Drives the target's own search box: Ctrl+F opens it, Return looks for the word, Escape closes
// it, and Ctrl+Shift+Right then extends the selection from where the search left the caret.
// Nothing reports back whether a match was found, so the fixed pauses are what keeps each step
// from overtaking the one before.
void select_word_by_search(const InsertionContext& cx, std::string_view word) {
  const std::string_view target = detail::trim(word);
  if (target.empty()) return;
  vocabulary::print_stdout_line(fmt::format("[SELECT-WORD] Searching for: '{}'", target));
  auto sim = cx.desktop.keyboard().simulator();
  if (!sim) return;
  auto& s = **sim;
  detail::ctrl_chord(cx, s, character('f'), 30ms);
  cx.pause(200ms);
  (void)s.type_text(target);
  cx.pause(100ms);
  (void)s.click(named(vk::kReturn));
  cx.pause(200ms);
  (void)s.click(named(vk::kEscape));
  cx.pause(100ms);
  (void)s.press(named(vk::kControl));
  (void)s.press(named(vk::kShift));
  (void)s.click(named(vk::kRight));
  (void)s.release(named(vk::kShift));
  (void)s.release(named(vk::kControl));
  vocabulary::print_stdout_line(fmt::format("[SELECT-WORD] Done searching for '{}'", target));
}

// The front end is told even when no word could be read; it then receives an empty string.
void correct_or_hand_over(const VoiceContext& vx) {
  if (vx.correction.correct_selection()) return;
  auto word = read_selected_word(vx.insertion);
  vx.emit_suggest_correction(word.value_or(""));
}

// The command's result is not looked at: the LED flashes either way, and only "correct_word" goes
// on to the correction.
void correct_word_task(const VoiceContext& vx, std::string command_id, std::string message_text) {
  (void)execute_vocal_command(vx, command_id, message_text);
  vx.flash_led();
  if (command_id == "correct_word") correct_or_hand_over(vx);
}

void select_word_task(const VoiceContext& vx, std::string word) {
  select_word_by_search(vx.insertion, word);
  vx.flash_led();
  // The correction reads whatever is selected, so the selection made by the keys above needs time
  // to take effect first.
  vx.insertion.pause(kSelectThenCorrectDelay);
  correct_or_hand_over(vx);
}

}  // namespace tevra::simulation
