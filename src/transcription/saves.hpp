#pragma once
// The three saves of a press-button dictation: on the front end's request, after 15 minutes
// without activity, and when the main window closes. Each writes the letter and the transcript
// into the consultation record, attaches the take's audio and clears what it sent.
//
// One write of the record runs at a time (`RecordTurn`): a save overtakes the chunk updates in
// flight or waiting, and the close overtakes every other write and is the last one. A save sends
// the transcript and the letter copied at one moment and clears only what it sent: a chunk that
// arrives while its requests are in flight stays for the next record. A letter update without
// an answer is checked against the record itself; when the record cannot be read either, it is
// written no more and the letter goes, with what follows, into a new record.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vocabulary/json.hpp"
#include "runtime/task_fwd.hpp"
#include "types/transcription_types.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

inline constexpr std::chrono::seconds kIdleCheckPeriod{30};
inline constexpr std::chrono::seconds kIdleThreshold{900};

// The letter update: "Consultation_transcript" (when there are entries), "Dictated_letter" (when
// given), "Transcript_audio_UUID" (an array of one string, when set), "End_time", "Doctor_notes",
// "Status" "Completed", "Visibility" "Medical_structure".
Json build_letter_update(const std::vector<types::TranscriptEntry>& entries, const std::optional<std::string>& letter,
                         const std::optional<std::string>& audio_uuid, const std::string& end_time);

// Saves now: the letter saved, or "" when nothing was saved. Never fails.
runtime::Task<std::string> save_press_button_dictation_now(platform::shell::AppHandle app);

// Starts the idle autosave once per process (later calls do nothing).
void start_press_button_idle_saver(platform::shell::AppHandle app);
// One check of the idle autosave: saves when the last activity is at least kIdleThreshold old,
// a letter waits and the user is known. The autosave runs this every kIdleCheckPeriod.
runtime::Task<void> idle_save_cycle(platform::shell::AppHandle app);

// The cells the close save is handed.
struct CloseSaveCells {
  types::Cell<std::optional<std::uint32_t>> consultation_id;
  types::Cell<std::vector<types::TranscriptEntry>> transcript_entries;
  types::Cell<std::optional<std::string>> transcript_audio_uuid;
  types::Cell<std::string> dictated_letter;
  types::Cell<std::optional<std::string>> user_uuid;
};
CloseSaveCells close_save_cells(types::AppState& state);

// What is pending when the main window closes: the transcript of the record being filled, then
// the letter. Never fails; the caller bounds it.
runtime::Task<void> save_on_close(platform::shell::AppHandle app, CloseSaveCells cells);

}  // namespace tevra::transcription
