#pragma once
// The print inbox: a virtual printer "Tevra IA" whose port is a file of this program, a watcher
// that moves each complete job from that file into a queue folder and tells the front end, and
// the commands that list, forget and repair.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task_fwd.hpp"
#include "types/frontend_records.hpp"

namespace tevra::platform::spooler {
class Spooler;
}
namespace tevra::runtime {
class Clock;
}

namespace tevra::print_inbox {

inline constexpr std::string_view kPrinterName = "Tevra IA";
inline constexpr std::string_view kDriverName = "Microsoft Print To PDF";
inline constexpr std::chrono::milliseconds kWatchPeriod{300};
inline constexpr std::chrono::seconds kAgeLimit{86'400};
// The variable through which the install script receives the port path: as data, so that no
// quote or other character of a user's folder name can change the script.
inline constexpr std::string_view kPortVariable = "TEVRA_PRINT_PORT";
inline constexpr std::string_view kReadyEvent = "print-inbox-ready";
// A PowerShell run that has not ended by then is killed: a hung spooler must not hold a command,
// or a thread of the blocking pool, for good.
inline constexpr std::chrono::seconds kPowerShellTimeLimit{60};
inline constexpr std::string_view kPowerShellTimeoutMessage = "PowerShell n'a pas répondu au bout de 60 secondes.";
// The job file is read in pieces of this size when looking for its documents and copying them.
inline constexpr std::size_t kJobReadChunk = 64 * 1024;

// Managed state, fixed at set-up.
struct PrintInbox {
  std::filesystem::path port_path;  // the job file "job.pdf", also the printer port's name
  std::filesystem::path queue_dir;
  platform::spooler::Spooler* spooler = nullptr;
  runtime::Clock* clock = nullptr;  // bounds the PowerShell runs
};

// "print-inbox" in the application's local data folder (the local application-data folder joined
// with `identifier`); without one, LOCALAPPDATA (empty when unset) + "tevra-dictation-app".
std::filesystem::path inbox_folder(std::string_view identifier);

// Trimmed standard output, or "PowerShell injoignable : {}", the output and error, "PowerShell a
// échoué.", or kPowerShellTimeoutMessage once the run was killed at kPowerShellTimeLimit on `clock`.
Result<std::string> run_powershell(platform::spooler::Spooler& spooler, runtime::Clock& clock, std::string_view script,
                                   const std::vector<std::pair<std::string, std::string>>& environment = {});
// "déjà présente" or "créée", or the PowerShell failure.
Result<std::string> install_virtual_printer(const PrintInbox& inbox);
bool virtual_printer_installed(const PrintInbox& inbox);
// The install script as PowerShell receives it.
std::string install_script();

// Where each document of a job file begins: 0, then every "%PDF-" that follows a "%%EOF" with
// only blanks, tabs, line feeds and carriage returns between them (the spooler appended a further
// job before the last one was taken).
std::vector<std::uint64_t> document_starts(const std::filesystem::path& job);

// One pass over the job file: once the spooler has finished writing it, a complete PDF is moved
// into the queue under the stamp of `now`, one capture per document it holds, in their order.
std::vector<types::CapturedPrint> capture_print_job(const PrintInbox& inbox, std::chrono::system_clock::time_point now);

std::vector<types::CapturedPrint> list_captured_prints(const PrintInbox& inbox);

// Creates the queue, purges old captures, manages the PrintInbox and starts the installation
// and the watcher. Never fails: without a queue folder the inbox stays off.
void print_inbox_setup(const platform::shell::AppHandle& app);
void print_inbox_setup(const platform::shell::AppHandle& app, platform::spooler::Spooler& spooler);

// The commands.
runtime::Task<Result<Json>> print_inbox_status(platform::shell::AppHandle app);
runtime::Task<Result<Json>> print_inbox_forget(platform::shell::AppHandle app, std::string path);
runtime::Task<Result<Json>> print_inbox_ensure_printer(platform::shell::AppHandle app);

// The lexical normal form of `path` when it lies in the queue folder (or is it).
std::optional<std::filesystem::path> check_inside_inbox(const PrintInbox& inbox, std::string_view path);

}  // namespace tevra::print_inbox
