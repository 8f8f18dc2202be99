#pragma once
// The audio of each take, kept as a WAV file (mono, 16 kHz, 16-bit, 44-byte header) while it is
// dictated, then completed with its real sizes and handed to the front end or attached to the
// consultation. Take files live in a folder of the temporary folder that only this user can
// open; stale ones are purged at start-up.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "types/audio_frames.hpp"
#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "runtime/retry.hpp"
#include "runtime/task_fwd.hpp"
#include "types/transcription_types.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

inline constexpr std::string_view kTakeFilePrefix = "tevra-dictee-";
inline constexpr std::string_view kTakeFileSuffix = ".wav";
using types::kWavHeaderBytes;
inline constexpr std::uint32_t kWavBytesPerSecond = 32'000;
// The largest size a header can announce: the RIFF chunk size (data + 36) then fills 32 bits.
inline constexpr std::uint64_t kWavLargestDataSize = 4'294'967'259;
// A take file older than this at start-up is deleted, unless it is kept for a later upload.
inline constexpr std::chrono::seconds kStaleTakeAge{86'400};
// Takes kept on disk until the back end has them; beyond this many the oldest is given up.
inline constexpr std::size_t kPendingTakesKept = 32;
// Kept takes are sent again at the next attachment, at start-up, and after these pauses (each
// twice the one before, up to the longest).
inline constexpr std::chrono::seconds kPendingTakeFirstRetry{30};
inline constexpr std::chrono::seconds kPendingTakeLongestRetry{900};
inline constexpr runtime::RetrySchedule kPendingTakeRetries =
    runtime::retry_schedule(kPendingTakeFirstRetry, kPendingTakeLongestRetry);
// How far the device's clock may stand from the back end's when a lost upload is looked for by
// the time it arrived.
inline constexpr std::chrono::minutes kEarlierUploadClockSkew{10};
// A kept take's note is a few dozen bytes; a larger one is not read.
inline constexpr std::uintmax_t kPendingNoteLargest = 4096;
// Sent to every window when a take's audio could not be kept: {"path", "consultation_id" (or
// null), "reason"}.
inline constexpr std::string_view kTakeLostEvent = "audio-retention-take-lost";

// The 44 header bytes for `data_bytes` of audio (0 at creation).
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint64_t data_bytes);

// The folder of take files, made when missing; fails when it cannot be used safely.
Result<std::filesystem::path> take_folder();

// A new take file "tevra-dictee-<ms since 1970>.wav" holding the creation header, with its note
// beside it (written first) naming `consultation_id` when known; a name already taken, or whose
// note still waits for its link, moves on to the next millisecond. Fails with "Fichier audio de
// dictée impossible à ouvrir : <error>".
Result<types::TakeWav> create_take_wav(std::chrono::system_clock::time_point now,
                                       std::optional<std::uint32_t> consultation_id = std::nullopt,
                                       std::optional<std::string> owner = std::nullopt);
// The open take belongs to the record just created for consultation `generation`, of physician
// `owner` (the signed-in user's id), unless it already knew its record or was opened for another
// consultation: its note says so, so that the take reaches that record even when the run is
// killed.
runtime::Task<void> note_take_record(types::AppState& state, std::uint32_t consultation_id, std::string owner,
                                     std::uint64_t generation);

// The open take's record `consultation_id` is gone (completed or deleted elsewhere): the take
// waits for the consultation's next record (when it is still consultation `generation`'s).
runtime::Task<void> forget_take_record(types::AppState& state, std::uint32_t consultation_id, std::uint64_t generation);

// Appends audio bytes; a failure writes "[AUDIO-RETENTION] écriture impossible : <error>" to the
// standard error stream and leaves the count unchanged. Never fails to its caller.
void write_take_audio(types::TakeWav& take, std::span<const std::uint8_t> bytes);

struct CompletedTake {
  std::filesystem::path path;
  std::uint64_t data_bytes = 0;
  double duration_seconds = 0;  // data bytes / 32,000
};
// Writes the final header and closes the file; on failure the closed file stays on disk.
Result<CompletedTake> finalize_take_wav(types::TakeWav take);

// Opens a take when none is open (the open one stays otherwise); the creation's failure text.
runtime::Task<Result<void>> open_take_wav(platform::shell::AppHandle app, types::AppState& state);

// Deletes (and logs) take files last written more than kStaleTakeAge before `now` that are not
// kept for a later upload; files from the future stay. Every error is ignored.
void purge_stale_take_wavs(std::chrono::system_clock::time_point now);

// Whether `name` is a take file's name: the prefix, decimal digits, the suffix.
bool is_take_file_name(std::string_view name);

// {"path","duration_seconds"}: a completed take as the front end receives it.
Json take_audio_file_json(const CompletedTake& take);

// ---- front-end commands ----
runtime::Task<Result<void>> start_audio_retention(platform::shell::AppHandle app);
// The completed take, or null (no take, or `discard`).
runtime::Task<Result<Json>> stop_audio_retention(platform::shell::AppHandle app, bool discard);
// Deletes a take file of the take folder; any other path fails ("Suppression impossible : …").
Result<void> delete_audio_retention_file(std::string_view path);

// ---- attachment to the consultation ----
// Hands the open take over to the record of physician `owner` (the signed-in user's id; none when
// unknown): opens the next take at once while the microphone records with retention on, then
// completes the take, keeps it on disk with its record's id and its owner, uploads it, deletes it
// locally and links it to the record as "Dictation_audio". A kept take goes only under its
// owner's sign-in and waits under anyone else's. A take the back end cannot take now stays on
// disk and is sent again, oldest first, at the next attachment (to any record), at start-up and
// after a back-off; one the back end refuses for good (one larger than the back end takes among
// them) stays on disk, reported with kTakeLostEvent, and is not sent again. With `generation`,
// only a take opened in that consultation is handed over: one opened after it ended stays open
// for the next record. Never fails.
runtime::Task<void> attach_take_audio(platform::shell::AppHandle app, std::uint32_t consultation_id,
                                      std::optional<std::string> owner,
                                      std::optional<std::uint64_t> generation = std::nullopt);
// Consultation `generation` of physician `owner` ended without a save (a reset, a logout, another
// physician's sign-in): its take (or an earlier one's still open) is closed, kept for `record`
// when it has one, else given up and reported; the next take opens at once while the microphone
// records with retention on, else at the next dictation. Never fails.
runtime::Task<void> close_consultation_take(platform::shell::AppHandle app, std::string why,
                                            std::optional<std::string> owner, std::optional<std::uint32_t> record,
                                            std::uint64_t generation);
// At start-up, before any take opens: completes what a run killed at any instant left. Its
// notes' temporary files go; a take cut while it was recorded gets the header of the audio it
// holds and is sent to its record, or, with no record known, is kept on disk and reported; one
// cut before any audio goes. A take is only ever the file itself: anything else in its place (a
// link, a folder, a FIFO) is neither repaired nor sent, and the log says so.
void recover_interrupted_takes();
// At start-up: sends the takes a previous run kept, then again after a back-off until none is left.
void resume_pending_take_uploads(platform::shell::AppHandle app);

}  // namespace tevra::transcription
