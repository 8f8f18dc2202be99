#pragma once
// Conversion of a local document to PDF: LibreOffice in headless mode when it can be found,
// otherwise Microsoft Word driven by a PowerShell script, each within 60 seconds, on a copy of
// the document in a work folder of its own inside the pseudonymisation folder.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/result.hpp"
#include "platform/system/child_process.hpp"
#include "runtime/clock.hpp"

namespace tevra::platform::spooler {
class Spooler;
}

namespace tevra::files {

// Each converter's share of time.
inline constexpr std::chrono::seconds kConverterTimeLimit{60};
// LibreOffice's output is read from its end, at most this much, for the reason of a failure.
inline constexpr std::size_t kConverterOutputTailBytes = 4096;
// The reason shown is cut to this many characters.
inline constexpr std::size_t kConverterReasonMaxChars = 200;

inline constexpr std::string_view kDeadlineMessage =
    "Conversion en PDF impossible : LibreOffice ou Microsoft Word n'a pas répondu au bout de 60 secondes "
    "(fenêtre de dialogue restée ouverte, profil bloqué ou document verrouillé par une autre application ?). "
    "Enregistrez le document au format PDF et réessayez.";
// A converter ran and made no PDF: the document itself is the likely cause. {} is the reason,
// "LibreOffice : " and what it said.
inline constexpr std::string_view kConversionFailedMessage =
    "Conversion en PDF impossible : la conversion du document a échoué ({}). Le document est peut-être "
    "endommagé : ouvrez-le, enregistrez-le au format PDF et réessayez.";
inline constexpr std::string_view kNotFoundMessage =
    "Conversion en PDF impossible : ni LibreOffice ni Microsoft Word n'ont été trouvés sur ce poste. "
    "Enregistrez le document au format PDF ou .docx, ou installez LibreOffice.";

struct ConversionContext {
  runtime::Clock& clock;
  platform::spooler::Spooler& spooler;
  std::filesystem::path pseudonymisation_folder;
  std::int64_t unix_ms = 0;  // names the last-resort work folder
};

// The PDF's file name for a source name: its stem trimmed, "document" when nothing is left.
std::string expected_pdf_name(const std::filesystem::path& source);

// The PDF path as text, or an ErrorReply text. Blocks: run it on the blocking pool.
Result<std::string> convert_to_pdf(std::string_view file_path, const ConversionContext& context);

using ChildStarter = std::function<Result<std::unique_ptr<platform::system::ChildProcess>>()>;

// Starts the child and waits for it within `deadline` (runtime::wait_child): true or false as its
// exit code is 0 or not; "délai dépassé" once `deadline` has come (the child is killed and reaped
// first); the system's text when it cannot be started or asked.
Result<bool> run_with_deadline(const ChildStarter& start, runtime::Clock::steady_time deadline, runtime::Clock& clock);

// A PDF, or nothing; `failure`, when given, receives the reason of the first candidate that ran
// and made no PDF ("LibreOffice : " and its last error line) and stays as it was when none ran.
std::optional<std::filesystem::path> convert_with_libreoffice(const std::filesystem::path& copy,
                                                              const std::filesystem::path& work,
                                                              const std::filesystem::path& expected,
                                                              runtime::Clock::steady_time deadline,
                                                              runtime::Clock& clock,
                                                              std::optional<std::string>* failure = nullptr);
bool convert_with_word(const std::filesystem::path& copy, const std::filesystem::path& work,
                       const std::filesystem::path& expected, runtime::Clock::steady_time deadline,
                       const ConversionContext& context);

// The Word script, as written into the work folder.
std::string_view word_script();

}  // namespace tevra::files
