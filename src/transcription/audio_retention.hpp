#pragma once
// The audio of each take, kept as a WAV file (mono, 16 kHz, 16-bit, 44-byte header) while it is
// dictated, then completed with its real sizes and handed to the front end or attached to the
// consultation. Take files live in a folder of the temporary folder that only this user can
// open; stale ones are purged at start-up.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "types/audio_frames.hpp"
#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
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
// A take file older than this at start-up is deleted.
inline constexpr std::chrono::seconds kStaleTakeAge{86'400};

// The 44 header bytes for `data_bytes` of audio (0 at creation).
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint64_t data_bytes);

// The folder of take files, made when missing; fails when it cannot be used safely.
Result<std::filesystem::path> take_folder();

// A new take file "tevra-dictee-<ms since 1970>.wav" holding the creation header; a name already
// taken moves on to the next millisecond. Fails with "Fichier audio de dictée impossible à
// ouvrir : <error>".
Result<types::TakeWav> create_take_wav(std::chrono::system_clock::time_point now);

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

// Deletes take files last written more than kStaleTakeAge before `now`; files from the future
// stay. Every error is ignored.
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
// Hands the open take over to the record: opens the next take at once while the microphone
// records with retention on, then completes the take, uploads it, deletes it locally and links
// it to the record as "Dictation_audio". A take whose upload fails keeps its file in the take
// folder and is uploaded again, before the current one, at the next attachment to the same
// record. Never fails: every failure is logged.
runtime::Task<void> attach_take_audio(platform::shell::AppHandle app, std::uint32_t consultation_id);

}  // namespace tevra::transcription
