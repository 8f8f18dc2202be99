#pragma once
// What the routing of a dictation does outside itself: events to the front end, the foreground
// application (paste, keystrokes, selection), the suggestion popup of the phonetic correction and
// the dictation microphone's LED. The routing decides; this interface acts. The application's own
// implementation is `app_dictation_effects`; tests record the calls instead.
//
// Members marked "blocking" may take seconds (keystroke pauses, the LED flash, Word calls): the
// routing runs them on the runtime's blocking pool, never on a task worker. In the application's
// implementation every action on the application in front (the paste and the blocking members)
// takes its turn on one lane, in the order of the calls.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "simulation/not_delivered.hpp"

namespace tevra::platform::shell {
class AppHandle;
}


namespace tevra::transcription {

class DictationEffects {
 public:
  virtual ~DictationEffects() = default;

  // To every window of the front end; a failure is dropped.
  virtual void emit(std::string event, Json payload) = 0;

  // --- The foreground application
  // True when the foreground window belongs to this process (false without a foreground window).
  virtual bool is_own_window_foreground() = 0;
  // Whether the foreground application can take pasted dictation.
  virtual bool has_paste_target() = 0;
  // Queues the paste of the text on the application's target lane, behind every action handed
  // to it before; returns at once.
  virtual void paste_worker_thread(std::string text) = 0;
  // Blocking: the word selected (or under the caret) in the foreground application.
  virtual std::optional<std::string> read_selected_word() = 0;
  // Blocking: one voice command, then the LED flash.
  virtual void run_vocal_command_task(std::string command_id, std::string text) = 0;
  // Blocking: the command and the LED flash; for "correct_word" then the correction of the
  // selection, falling back to "suggest-correction".
  virtual void correct_word_task(std::string command_id, std::string text) = 0;
  // Blocking: selects the word, flashes the LED, then corrects the selection.
  virtual void select_word_task(std::string word) = 0;
  // Blocking: the next field or bookmark when true, the previous one when false; then the flash.
  virtual void bookmark_navigation_task(bool next) = 0;
  // Blocking: the LED report 0x24, 1.5 s, then the current LED state.
  virtual void flash_speech_mike_led() = 0;

  // --- The suggestion popup of the phonetic correction
  virtual bool has_active_suggestions() = 0;
  // Blocking: suggestions for the word at the caret, shown in the popup; an error when no word can be read.
  virtual Result<std::vector<std::string>> correct_selection() = 0;
  virtual void close_suggestions_popup(std::string_view reason) = 0;
  // Blocking: pastes the suggestion at that index in place of the word under correction.
  virtual Result<void> apply_suggestion_choice(std::size_t index) = 0;
};

// The suggestion popup's operations, as the phonetic-correction subsystem provides them. Managed
// as an application state; without it no suggestion is ever active. The application is given at
// each call: a managed state never holds the application that holds it.
class SuggestionPopup {
 public:
  virtual ~SuggestionPopup() = default;
  virtual bool has_active_suggestions(const platform::shell::AppHandle& app) = 0;
  virtual Result<std::vector<std::string>> correct_selection(const platform::shell::AppHandle& app) = 0;
  virtual void close_suggestions_popup(const platform::shell::AppHandle& app, std::string_view reason) = 0;
  virtual Result<void> apply_suggestion_choice(const platform::shell::AppHandle& app, std::size_t index) = 0;
};

// The LED flash of the dictation microphone, as the microphone subsystem provides it (managed as
// an application state); without it a flash does nothing.
struct SpeechMikeFlash {
  std::function<void(const platform::shell::AppHandle& app)> flash_speech_mike_led;
};

inline constexpr std::string_view kNoPhoneticCorrection = "correction phonétique indisponible";

// A dictated piece that never reached the application in front, handed back to the front end.
using simulation::kDictationNotDeliveredEvent;
using simulation::dictation_not_delivered_payload;

// The application's own effects: its desktop, text insertion, voice-command executor and the
// managed popup and microphone states.
std::shared_ptr<DictationEffects> app_dictation_effects(const platform::shell::AppHandle& app);

}  // namespace tevra::transcription
