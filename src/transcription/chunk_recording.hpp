#pragma once
// Every dictated chunk of an external dictation extends the press-button consultation: a
// transcript entry, the dictated letter, the instant of last activity, and then an update of
// the consultation record (created first when there is none yet and the user is known). The
// update runs beside the reader, after the chunks before it and after a save in flight.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vocabulary/json.hpp"
#include "runtime/retry.hpp"
#include "runtime/task_fwd.hpp"
#include "types/transcription_types.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

inline constexpr std::string_view kDoctorSubject = "doctor";
// A chunk's record update that fails is tried again this many times, the first after the delay,
// each later one after twice the previous delay (2, 4, 8 s), unless a later chunk or a save
// takes over meanwhile.
inline constexpr std::size_t kChunkUpdateRetries = 3;
inline constexpr std::chrono::seconds kChunkUpdateFirstRetryDelay{2};
inline constexpr runtime::RetrySchedule kChunkUpdateRetrySchedule = runtime::retry_schedule(
    kChunkUpdateFirstRetryDelay, kChunkUpdateFirstRetryDelay * (1 << (kChunkUpdateRetries - 1)), kChunkUpdateRetries + 1);

Json transcript_entry_to_value(const types::TranscriptEntry& entry);
// The entries' contents joined with one space: the letter the chunks make.
std::string joined_contents(const std::vector<types::TranscriptEntry>& entries);
// "Consultation_transcript" and "Dictated_letter" (the contents joined with one space) when
// there are entries; "Transcript_audio_UUID" when the session is known. Possibly empty.
Json build_autosave_body(const std::vector<types::TranscriptEntry>& entries,
                         const std::optional<std::string>& audio_uuid);

// What a record was given, taken off the head of the consultation's letter and transcript: the
// whole letter when unchanged, else its head when text was appended since (with the blank that
// joined it), nothing when the front end replaced it; the entries when the list still begins
// with them.
void remove_sent_letter(std::string& letter, const std::string& sent);
void remove_sent_entries(std::vector<types::TranscriptEntry>& entries, const std::vector<types::TranscriptEntry>& sent);

// Starts the record update of the last chunk recorded again (a save that wrote nothing had
// superseded it); nothing when no chunk was recorded.
void resend_last_chunk(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state);

// Records one chunk and starts its record update, without waiting for it; a failed update is
// tried again a few times.
runtime::Task<void> record_press_button_chunk(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                                              std::string working_text);

}  // namespace tevra::transcription
