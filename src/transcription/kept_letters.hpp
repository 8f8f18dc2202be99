#pragma once
// Letters whose save could not be confirmed. A letter is the physician's work: when its update
// had no answer and its record could not be read back, or when every update of the close failed,
// it is written to a file of the application-data folder with its record's id (or what creating
// its record takes), the consultation moves on without it, and the update is sent again (it
// gives the record the same contents however often it arrives) at start-up and after a back-off
// until the record holds it. A letter its record refuses stays in its file for the physician.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "runtime/retry.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

// Kept letters are sent again after these pauses (each twice the one before, up to the longest).
inline constexpr std::chrono::seconds kKeptLetterFirstRetry{30};
inline constexpr std::chrono::seconds kKeptLetterLongestRetry{900};
inline constexpr runtime::RetrySchedule kKeptLetterRetries =
    runtime::retry_schedule(kKeptLetterFirstRetry, kKeptLetterLongestRetry);
// Sent to every window when a kept letter is no longer sent (its record refuses it for good, or
// holds a newer letter): {"path", "consultation_id" (or null), "reason", "letter" (or null)}. The
// letter stays in its file.
inline constexpr std::string_view kKeptLetterEvent = "press-button-letter-kept";
// A kept letter's file holds one letter and its transcript; a larger one is not read.
inline constexpr std::uint64_t kKeptLetterLargest = 16ull * 1024 * 1024;

// The folder of kept letters, made when missing.
Result<std::filesystem::path> kept_letters_folder();
// Writes the letter update of record `consultation_id` of physician `owner` (the signed-in
// user's id; none when unknown) to a file of its own; without a record, `creation` is the body
// that makes it (the update's fields are added to it). Its path, or why it could not be written.
// The letter is sent only under its owner's sign-in.
Result<std::filesystem::path> keep_letter(std::optional<std::string> owner, std::optional<std::uint32_t> consultation_id,
                                          const Json& update, const Json* creation = nullptr);
// Sends every kept letter of the signed-in physician once (the others wait for theirs): waiting
// while one is left to send again, refused when one was held for the physician and none waits.
runtime::Task<runtime::PassOutcome> send_kept_letters(platform::shell::AppHandle app);
// Sends the kept letters now, then again after a back-off while some wait. One series at a time.
void resume_kept_letters(platform::shell::AppHandle app);

}  // namespace tevra::transcription
