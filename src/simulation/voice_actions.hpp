#pragma once
// Spoken commands acting on the foreground application: the executor of the command ids, field
// navigation between placeholders or input fields, and the correction of a word by voice.
//
// Everything here blocks its thread for the command's pauses (part of the behaviour: they give
// the other application time to react) and runs on the blocking pool or a worker thread. Keys go
// to whatever window has the focus when they are sent. Nothing fails visibly: a missing keyboard
// simulator sends nothing, Word failures fall back to keystrokes, automation failures to the
// clipboard.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/result.hpp"
#include "platform/desktop/keyboard.hpp"
#include "simulation/insertion.hpp"

namespace tevra::simulation {

// The two operations of the phonetic correction that voice commands use.
class PhoneticCorrection {
 public:
  virtual ~PhoneticCorrection() = default;
  // Deletes the last word before the caret (Backspaces through send_backspaces) and returns it;
  // none when nothing was sent.
  virtual std::optional<std::string> delete_word_before_caret() = 0;
  // Shows the suggestion popup for the word under the caret; the suggestions, or why not.
  virtual Result<std::vector<std::string>> correct_selection() = 0;
};

struct VoiceContext {
  InsertionContext insertion;
  PhoneticCorrection& correction;
  // Flashes the dictation microphone's LED (blocks 1.5 s).
  std::function<void()> flash_led;
  // Sends "suggest-correction" with the word to every window (failures ignored).
  std::function<void(const std::string& word)> emit_suggest_correction;
};

inline constexpr std::size_t kVoiceCommandCount = 45;

// True when the id is one of the 45 and was carried out; false for any other id, and for
// "field_first" / "field_last" outside a text editor.
bool execute_vocal_command(const VoiceContext& vx, std::string_view command_id,
                           std::optional<std::string_view> transcript);
// One command of the transcription loop: the command, then the LED flash.
void run_vocal_command_task(const VoiceContext& vx, std::string command_id, std::string transcript);

// --- Field navigation
bool is_text_editor_foreground(const InsertionContext& cx);
void navigate_bookmark_next(const InsertionContext& cx);
void navigate_bookmark_prev(const InsertionContext& cx);
// Puts "[]" into the focused field: pasted, or typed when the clipboard refuses it or may not be
// used (`may_paste` false: a paste of ours still waits in the target).
void enter_placeholder_search_text(const InsertionContext& cx, platform::desktop::KeySimulator& sim, bool may_paste);

// --- Correction and selection by voice
void correct_word_task(const VoiceContext& vx, std::string command_id, std::string message_text);
void select_word_task(const VoiceContext& vx, std::string word);
// The pause between selecting a word by voice and correcting it.
inline constexpr std::chrono::milliseconds kSelectThenCorrectDelay{250};
// The selection to the phonetic correction's popup; when it cannot show, the selected word (or
// an empty text) to the front end.
void correct_or_hand_over(const VoiceContext& vx);
std::optional<std::string> read_selected_word(const InsertionContext& cx);
void select_word_by_search(const InsertionContext& cx, std::string_view word);
// The first word, keeping letters, digits, "-" and "'".
std::string clean_first_word(std::string_view text);
// A cleaned word shorter than this (UTF-8 bytes) is not a word to correct.
inline constexpr std::size_t kMinCorrectionWordBytes = 3;
inline constexpr std::size_t kMaxBackspaces = 500;
// One batch of Backspace presses (0 counts as 1, at most 500).
void send_backspaces(const InsertionContext& cx, std::size_t count);

}  // namespace tevra::simulation
