#pragma once
// The press-button consultation kept in `types::AppState`: the letter, the texts of the takes,
// the record being filled and its metadata. These operations read, replace and clear that state;
// the saves and the record's creation live beside them.
//
// Each operation takes one cell's lock at a time and never holds one across a request.
#include <string>
#include <string_view>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::platform::shell {
class AppHandle;
}
namespace tevra::types {
struct AppState;
}

namespace tevra::transcription {

using AppHandle = platform::shell::AppHandle;

// Sent to every window, with a null payload, once the consultation state has been cleared.
inline constexpr std::string_view kConsultationCompletedEvent = "press-button-consultation-completed";

// Sent to every window when the letter of a consultation that ended without a save (another
// physician signed in, or the physician signed out) could not be kept for its record:
// {"letter", "consultation_id" (or null), "reason"}.
inline constexpr std::string_view kLetterUnsavedEvent = "press-button-letter-unsaved";

// Ends the consultation (every step still under way for it commits nothing more to the cells),
// clears the letter, the takes' texts, the record id and the metadata (the user and the take
// cells stay; the take goes to the record), then emits kConsultationCompletedEvent.
runtime::Task<void> reset_press_button_state(AppHandle app);
// Ends the consultation as the reset does, for a change of physician: its letter and transcript
// are kept on disk for its record (or for a record made for its physician) instead of dropped.
runtime::Task<void> end_consultation_of_physician(AppHandle app, std::string why);
// A sign-in or a logout ends the consultation under way that way (a logout also forgets the
// user) and has the next session read the retention setting of whoever signs in. Called once at
// start-up.
void watch_sign_in_changes(AppHandle app);
// A copy of the text routed to the system's own window.
runtime::Task<std::string> get_press_button_accumulated_text(AppHandle app);
// Empties the accumulated text and the letter and forgets the last activity; the record stays.
runtime::Task<void> clear_press_button_accumulated_text(AppHandle app);
// The front end's edited letter replaces the letter whole; the activity instant is now.
runtime::Task<void> update_press_button_dictated_letter_buffer(AppHandle app, std::string text);
// Stores the metadata (replacing any earlier value) and, when the record exists, writes it into
// the record; the back end's refusal is the failure text and the stored value stays.
runtime::Task<Result<void>> set_press_button_consultation_metadata(AppHandle app, Json metadata);

// A take started by the microphone begins with an empty accumulated text.
runtime::Task<void> clear_accumulated_text_on_new_take(types::AppState& state);

}  // namespace tevra::transcription
