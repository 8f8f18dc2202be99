#pragma once
// The entry points that insert plain text into the foreground application, and the rules that
// make successive dictated pieces read as one text: a piece is joined to the previous one with a
// space, capitalised after a sentence end or at the start of a Word line, a stray "v" is replaced
// by the previous meaningful text, and the same piece delivered twice within 100 ms is dropped.
//
// Pastes fall back (typing instead of pasting) and log; a piece no target could take as it was
// said (see paste.hpp) comes back as the refusal, for the caller to hand the text back.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "simulation/insertion.hpp"
#include "simulation/lane_refusal.hpp"

namespace tevra::simulation {

// A piece repeated within this delay is the same delivery twice.
inline constexpr std::chrono::milliseconds kDuplicateWindow{100};
// A lone "v" this soon after a real piece (whole seconds) is taken for a stray key.
inline constexpr std::chrono::seconds kStrayVWindow{7};
// A previous piece younger than this (whole seconds) is continued with a space.
inline constexpr std::chrono::seconds kJoinWindow{60};
// Pause before asking Word to select the first placeholder of what was just pasted.
inline constexpr std::chrono::milliseconds kPlaceholderJumpDelay{350};
inline constexpr std::uint64_t kStrayVPenaltyStepMs = 15;
inline constexpr std::uint64_t kSuccessPenaltyStepMs = 3;

// The paste lock, held: pastes of copy_paste_text and copy_paste_text_raw never overlap. The
// program calls them from the target lane alone, which runs one job at a time and gives the
// pieces their order; the lock keeps a caller off the lane from sharing the clipboard with it.
std::unique_lock<std::mutex> acquire_paste_lock(const InsertionContext& cx);

// One dictated piece, with all the rules above, under the paste lock.
std::optional<PasteRefusal> copy_paste_text(const InsertionContext& cx, std::string input);
// The exact text, pasted under the paste lock (suggestions, voice commands).
std::optional<PasteRefusal> copy_paste_text_raw(const InsertionContext& cx, std::string text);

// The first alphabetic character replaced by its full upper-case mapping.
std::string capitalize_first_letter(std::string_view text);
// The transcript texts of a run of the service's messages, concatenated (a text equal to all
// gathered so far is skipped).
std::string collect_transcript_text(std::string_view input);
// After a paste whose text holds "[" and "]": waits, then asks Word to select the first
// placeholder.
void goto_first_placeholder(const InsertionContext& cx, std::string_view text);

// The bodies of the front-end commands (the dispatcher's rows are in command_rows.hpp).
// Pastes the gathered transcript, or hands it back through `emit_missing_input` when the focused
// control does not take text or the paste could not be sent.
// The clipboard is shared with the dictation: a piece pasted between the front end's
// copy_to_clipboard (or write_input) and its trigger_paste leaves its own text there. So the
// front end's paste pastes the front end's own copy, through the clipboard like any paste; with
// no copy of its own (it filled the clipboard some other way) it sends the bare paste keystroke.
// The front end's pastes that carry their text (copy_paste_text, copy_paste_html) end that copy.
template <class Emit>
void write_input(const InsertionContext& cx, std::string_view input, Emit&& emit_missing_input);
// The front end's copy and why it could not be sent; nothing when it was pasted, or when there was
// no copy and the bare keystroke pasted the clipboard.
struct UnsentPaste {
  std::string text;
  PasteRefusal why;
};
std::optional<UnsentPaste> trigger_paste(const InsertionContext& cx);
void copy_to_clipboard(const InsertionContext& cx, std::string_view input);
void forget_front_end_copy(const InsertionContext& cx);

// Whether write_input may paste: logs and answers as the focused control decides.
bool write_input_target_is_writable(const InsertionContext& cx);
std::optional<PasteRefusal> paste_for_write_input(const InsertionContext& cx, std::string_view text);
void log_missing_input(std::string_view text);

template <class Emit>
void write_input(const InsertionContext& cx, std::string_view input, Emit&& emit_missing_input) {
  std::string text = collect_transcript_text(input);
  if (text.empty()) return;
  if (write_input_target_is_writable(cx) && !paste_for_write_input(cx, text)) return;
  log_missing_input(text);
  emit_missing_input(text);
}

}  // namespace tevra::simulation
