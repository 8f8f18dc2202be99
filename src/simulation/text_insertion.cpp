/*
 * Fits dictated text to what was pasted before it and sends it through the clipboard to the
 * application in front. copy_paste_text holds the paste lock throughout, uses the last-paste
 * record to drop repeats and choose spacing and capitals, calls paste_via_clipboard, then jumps to
 * a placeholder and adjusts the shared penalty. copy_paste_text_raw pastes its text as given. A
 * separate path works on a copy kept in cx.state: paste_for_write_input and copy_to_clipboard
 * store it, trigger_paste pastes it and forget_front_end_copy clears it.
 */
#include "simulation/text_insertion.hpp"
#include "vocabulary/debug_text.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "core/logs.hpp"
#include "core/thread.hpp"
#include "vocabulary/console.hpp"
#include "vocabulary/utf8.hpp"
#include "platform/desktop/clipboard.hpp"
#include "simulation/command_text.hpp"
#include "simulation/paste.hpp"
#include "simulation/paste_target.hpp"
#include "simulation/word_nav.hpp"
#include "types/text_helpers.hpp"
#include "types/transcription_messages.hpp"

namespace tevra::simulation {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kCalledPreviewChars = 80;
constexpr std::size_t kFinalPreviewChars = 60;
constexpr std::size_t kStrayPreviousMinBytes = 8;  // "longer than 7 bytes"
constexpr std::u32string_view kNoSpaceBefore = U",.;:!?…»)]}";

std::string_view yes_no(bool b) { return b ? "true" : "false"; }

bool starts_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  return detail::is_white_space(static_cast<std::int32_t>(utf8::decode(detail::head(text, 1)).front()));
}

// The text must not be empty, since front() needs at least one decoded character.
char32_t first_char(std::string_view text) { return utf8::decode(detail::head(text, 1)).front(); }

// Raises or lowers the penalty atomically, within its bounds.
void add_penalty(std::atomic<std::uint64_t>& penalty, bool raise) {
  // A failed exchange reloads `current`, so the next turn recomputes from the value another thread
  // stored. The value is unsigned: lowering it stops at 0 instead of wrapping round.
  std::uint64_t current = penalty.load();
  for (;;) {
    std::uint64_t next = raise ? std::min(current + kStrayVPenaltyStepMs, kPastePenaltyCapMs)
                               : (current > kSuccessPenaltyStepMs ? current - kSuccessPenaltyStepMs : 0);
    if (penalty.compare_exchange_weak(current, next)) return;
  }
}

}  // namespace

// Tries the lock first only so that a wait can be logged. The caller owns the returned lock and
// must keep it for the whole paste; the mutex is not recursive, so a thread already holding it
// must not call this again.
std::unique_lock<std::mutex> acquire_paste_lock(const InsertionContext& cx) {
  std::unique_lock lock(cx.state.paste_lock, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  core::append_debug_log("[COPY-PASTE] collage en cours — le suivant attend son tour (ordre préservé)");
  lock.lock();
  return lock;
}

// Skips digits, blanks and punctuation up to the first alphabetic character: "« 3 été" gives "« 3
// Été". Text without a letter comes back unchanged.
std::string capitalize_first_letter(std::string_view text) {
  std::u32string chars = utf8::decode(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!u_hasBinaryProperty(static_cast<UChar32>(chars[i]), UCHAR_ALPHABETIC)) continue;
    std::string out = utf8::encode(std::u32string_view(chars).substr(0, i));
    out += types::to_upper_full(chars[i]);
    out += utf8::encode(std::u32string_view(chars).substr(i + 1));
    return out;
  }
  return std::string(text);
}

std::optional<PasteRefusal> copy_paste_text(const InsertionContext& cx, std::string input) {
  auto paste_lock = acquire_paste_lock(cx);
  // Dictated text and other applications' window names go in as one line whatever they hold.
  core::append_debug_log(fmt::format("[COPY-PASTE] copy_paste_text called, len={}, preview=\"{}\"", input.size(),
                                     core::single_log_line(detail::head(input, kCalledPreviewChars))));
  // Read once the lock is held, so the duration logged at the end leaves out the wait behind
  // another paste.
  const auto now = cx.clock.now();
  std::string text = input;
  bool sentence_end_before = false;
  bool blank_before = true;
  bool recent = false;
  bool fallback_used = false;
  {
    std::unique_lock record_lock(cx.state.last_paste_mutex);
    LastPasteRecord& record = cx.state.last_paste;
    if (!record.at) record.at = now - 10s;
    const auto elapsed = std::max(now - *record.at, runtime::Clock::duration::zero());
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);

    const std::string_view trimmed_input = detail::trim(input);
    const std::string_view previous_trimmed = detail::trim(record.text);
    // A lone "v" soon after a longer or multi-word text stands for that text again. The duplicate
    // test below then sees equal texts: within kDuplicateWindow nothing is pasted, later the
    // previous text goes in a second time.
    if ((trimmed_input == "v" || trimmed_input == "V") && !previous_trimmed.empty() &&
        (previous_trimmed.size() >= kStrayPreviousMinBytes || previous_trimmed.find_first_of(" \n") != std::string_view::npos) &&
        whole_seconds <= kStrayVWindow) {
      core::append_debug_log("[COPY-PASTE] FALLBACK: replacing suspicious 'v' with last meaningful text");
      vocabulary::print_stdout_line("[PASTE-FALLBACK] Replacing suspicious 'v' input with last meaningful text");
      text = record.text;
      fallback_used = true;
    }
    if (text == record.text && elapsed < kDuplicateWindow) {
      core::append_debug_log("[COPY-PASTE] DEDUP: ignoring duplicate paste event");
      vocabulary::print_stdout_line("[PASTE-DEDUP] Ignored duplicate paste event");
      return std::nullopt;
    }
    // Trailing blanks are ignored here but count for `blank_before`: after "Fini. " both flags are
    // true, after "Fini." only this one is.
    const std::string_view previous_end = detail::trim_end(record.text);
    sentence_end_before = !previous_end.empty() && (previous_end.back() == '.' || previous_end.back() == '!' ||
                                                    previous_end.back() == '?');
    blank_before = record.text.empty() || record.text.back() == '\n' || record.text.back() == ' ' ||
                   record.text.back() == '\r';
    recent = !record.text.empty() && whole_seconds < kJoinWindow;
    // Stored before spacing and capitals are applied, so that a repeat still compares equal:
    // "bonjour" after "Fini." may be pasted as " Bonjour", yet the record holds "bonjour".
    record.text = text;
    record.at = now;
  }

  // The target found here only decides whether the window details are logged; the paste call below
  // does not receive it.
  const PasteTarget target = detect_paste_target(cx);
  core::append_debug_log(fmt::format("[COPY-PASTE] paste_target={}", paste_target_name(target)));
  if (target == PasteTarget::Generic) {
    ForegroundWindowInfo info = describe_foreground_window(cx);
    std::string suffix = info.is_dialog ? dialog_motif_suffix(cx, info) : std::string();
    core::append_debug_log(core::single_log_line(
        fmt::format("[COPY-PASTE] premier plan : classe=\"{}\" titre=\"{}\" exe=\"{}\" dialogue={}{}", info.class_name,
                    info.title, info.exe, info.is_dialog ? "oui" : "non", suffix)));
  }

  // Applies however long ago the sentence ended, unlike the joining below, which needs a recent
  // paste.
  if (sentence_end_before && !text.empty()) {
    if (text.front() != ' ') text.insert(0, " ");
    text = capitalize_first_letter(text);
  }
  // Continues an unfinished sentence: "le patient" followed in time by "tousse" pastes " tousse",
  // while ", puis" gets no space because of its comma.
  const bool joining = !sentence_end_before && !blank_before && recent;
  bool space_added = false;
  if (joining && !text.empty()) {
    const char32_t c = first_char(text);
    if (!starts_with_white_space(text) && kNoSpaceBefore.find(c) == std::u32string_view::npos) {
      text.insert(0, " ");
      space_added = true;
    }
  }
  // At the start of a line in Word, the space added after a sentence end is taken off again and
  // the first letter raised. While joining, Word is not asked at all, and the piece keeps its
  // case.
  if (!joining && word_caret_column_is_zero(word_env_of(cx))) {
    text = capitalize_first_letter(detail::trim_start(text));
  }
  core::append_debug_log(fmt::format(
      "[COPY-PASTE] raccord : prev_punct={} prev_blanc={} prev_recent={} raccord_actif={} espace_ajoute={} final={}",
      yes_no(sentence_end_before), yes_no(blank_before), yes_no(recent), yes_no(joining), yes_no(space_added),
      core::single_log_line(vocabulary::debug_quoted(detail::head(text, kFinalPreviewChars)))));

  // A refusal leaves at once, so neither the placeholder jump nor the penalty change follows text
  // that was not pasted.
  if (auto why = paste_via_clipboard(cx, text)) return why;
  goto_first_placeholder(cx, text);

  add_penalty(cx.state.paste_penalty_ms, fallback_used);
  if (fallback_used) {
    core::append_debug_log("[COPY-PASTE] anomaly registered (used fallback)");
  } else {
    core::append_debug_log(fmt::format("[COPY-PASTE] success registered in {}ms",
                                       std::chrono::duration_cast<std::chrono::milliseconds>(cx.clock.now() - now).count()));
  }
  return std::nullopt;
}

// Leaves the last-paste record alone, so the next copy_paste_text still compares with the last
// text that function recorded.
std::optional<PasteRefusal> copy_paste_text_raw(const InsertionContext& cx, std::string text) {
  auto lock = acquire_paste_lock(cx);
  core::append_debug_log(fmt::format("[COPY-PASTE-RAW] copy_paste_text_raw called, len={}", text.size()));
  return paste_via_clipboard(cx, text);
}

std::string collect_transcript_text(std::string_view input) {
  std::string result;
  for (const auto& message : types::every_message<types::MessageWrapper>(input)) {
    if (message.type != "transcript" || !message.message || !message.message->transcript) continue;
    const std::string& piece = *message.message->transcript;
    // Compared with everything collected so far, not with the last piece: "ab" then "ab" gives
    // "ab".
    if (piece == result) continue;
    result += piece;
  }
  return result;
}

void goto_first_placeholder(const InsertionContext& cx, std::string_view text) {
  // A cheap test that spares the pause and the Word call for text without both brackets. A failed
  // selection is only logged, so the paste still counts as done.
  if (text.find('[') == std::string_view::npos || text.find(']') == std::string_view::npos) return;
  cx.pause(kPlaceholderJumpDelay);
  if (auto selected = word_select_first_placeholder(word_env_of(cx)); !selected) {
    core::append_debug_log(core::single_log_line(fmt::format("[GOTO-FIRST-PLACEHOLDER] échec : {}", selected.error())));
  }
}

bool write_input_target_is_writable(const InsertionContext& cx) {
  const bool writable = is_input_writeable(cx);
  core::append_debug_log(fmt::format("[EDITOR-DETECT] is_input_writeable()={}", yes_no(writable)));
  return writable;
}

namespace {

void keep_front_end_copy(const InsertionContext& cx, std::optional<std::string> text) {
  std::lock_guard lock(cx.state.front_end_copy_mutex);
  cx.state.front_end_copy = std::move(text);
}

}  // namespace

std::optional<PasteRefusal> paste_for_write_input(const InsertionContext& cx, std::string_view text) {
  // Stored before the paste, so the copy is there for trigger_paste even when this paste is
  // refused.
  keep_front_end_copy(cx, std::string(text));
  return paste_via_clipboard(cx, text);
}

void log_missing_input(std::string_view text) {
  vocabulary::print_stdout_line(fmt::format("[MISSING-INPUT] emit text: {}", vocabulary::debug_quoted(text)));
}

std::optional<UnsentPaste> trigger_paste(const InsertionContext& cx) {
  std::optional<std::string> copy;
  {
    // Copied out under its mutex, which is released before the slow paste. The stored copy stays,
    // so a further trigger pastes the same text until it is replaced or forgotten.
    std::lock_guard lock(cx.state.front_end_copy_mutex);
    copy = cx.state.front_end_copy;
  }
  // With no copy kept, the paste keys alone are sent, and whatever the clipboard holds is what
  // they act on.
  if (!copy) {
    (void)send_paste_chord(cx);
    return std::nullopt;
  }
  auto paste_lock = acquire_paste_lock(cx);
  // On a refusal the text goes back to the caller with the reason.
  if (auto why = paste_via_clipboard(cx, *copy)) return UnsentPaste{std::move(*copy), *why};
  return std::nullopt;
}

void copy_to_clipboard(const InsertionContext& cx, std::string_view input) {
  // Kept whatever the clipboard call returns, so a later trigger_paste works from this text and
  // not from the clipboard's content.
  keep_front_end_copy(cx, std::string(input));
  (void)cx.desktop.clipboard().set_text(input);
}

void forget_front_end_copy(const InsertionContext& cx) { keep_front_end_copy(cx, std::nullopt); }

}  // namespace tevra::simulation
