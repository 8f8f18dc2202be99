#pragma once
// What the back end asks of the operating system itself, outside the desktop shell: files
// created owner-only or replaced atomically, threads with a name and a chosen stack, local time,
// the signals that end the program, the process id and the description of the system.
// The build picks one implementation per operating system (posix/ on Linux); callers see only
// this header.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vocabulary/result.hpp"

namespace tevra::platform::system {

// ---- Secrets ----

// A secret sealed to the current user of this machine, as text fit for a store file, and opened
// again. Windows seals it with DPAPI: only this user, on this machine, opens it. Linux has no such
// service: the text is the secret itself, which the owner-only store file protects. A text that
// was never sealed opens as itself, so a store written before sealing reads on.
Result<std::string> seal_secret(std::string_view secret);
Result<std::string> open_secret(std::string_view sealed);

// ---- Files ----

// The system's text for an error number of its own calls (thread-safe, unlike strerror).
std::string error_text(int error);

// Appends `bytes` whole to `file`, creating it readable and writable by its owner only when it
// does not exist (an existing file keeps its mode). Fails with the system's error text.
Result<void> open_owner_only_append(const std::filesystem::path& file, std::string_view bytes);

// The whole contents of the regular file `file`, for every file the program reads back (its own
// stores and notes, the dictionary's derived form, the documents it is handed). The file is opened
// without waiting (a FIFO that nobody writes to would hold the caller for good), checked on the
// opened file itself (a name swapped after a check is still caught), and read to `max_bytes` at
// most (a device such as /dev/zero never ends). Fails with the system's error text alone ("No
// such file or directory"): "Invalid argument" for what is not a regular file, "File too large"
// for one holding more than `max_bytes`.
// `Links::refuse` reads a file of a folder of the program's own (its notes, its kept letters):
// the entry itself, never what a link put there points at ("Too many levels of symbolic links").
enum class Links { follow, refuse };
Result<std::string> read_whole_file(const std::filesystem::path& file, std::uint64_t max_bytes,
                                    Links links = Links::follow);

// Replaces `file` by `bytes` so that a reader sees the old contents or the new, never a mix,
// whether `file` exists or not: a temporary file in the same folder (its name begins with
// `temporary_prefix(file)`), owner-only, written and flushed to disk, then moved over `file`
// (a rename here; ReplaceFile / MoveFileEx with replace-existing and write-through on Windows),
// and the folder flushed so that the move itself survives a power cut. On failure the temporary
// file is removed and `file` is unchanged.
Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// The name every temporary file of `replace_file_atomically(file, …)` begins with.
std::string temporary_prefix(const std::filesystem::path& file);

// Removes what a replacement of `file` that was killed half-way left behind (its temporary
// files). Gives how many were removed; a file that cannot be removed is left.
std::size_t remove_stale_temporaries(const std::filesystem::path& file);

// A file opened for writing with no buffering in the program: each write goes straight to the
// system. Closed when destroyed.
class WriteFile {
 public:
  WriteFile() = default;
  ~WriteFile();
  WriteFile(WriteFile&& other) noexcept;
  WriteFile& operator=(WriteFile&& other) noexcept;
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;

  // Creates `file` readable and writable by its owner only; fails when a file of that name
  // exists (std::errc::file_exists), so two writers never share one file.
  static std::expected<WriteFile, std::error_code> create_new(const std::filesystem::path& file);

  bool is_open() const { return fd_ >= 0; }
  // Appends all of `bytes` (interrupted and partial writes go on; a write that takes no byte is
  // a failure). On failure the bytes already written stay in the file.
  Result<void> append(std::string_view bytes);
  // Writes all of `bytes` at `offset` without moving the append position.
  Result<void> write_at(std::uint64_t offset, std::string_view bytes);
  // Closes now; false when the system reported an error.
  Result<void> close();

 private:
  explicit WriteFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The folder "<name>-<user id>" inside the system's temporary folder, for this user only: created
// owner-only when missing; refused when it is a link, not a folder, not owned by this user or
// open to others (the temporary folder is shared between users).
Result<std::filesystem::path> private_temp_folder(std::string_view name);

// ---- Threads ----

// Names the calling thread for debuggers and system tools (the system may keep only a prefix).
void set_current_thread_name(const std::string& name);

// A thread of the operating system, started with a chosen stack size.
class NativeThread {
 public:
  NativeThread();
  NativeThread(NativeThread&&) noexcept;
  NativeThread& operator=(NativeThread&&) noexcept;
  ~NativeThread();  // detaches a thread that was neither joined nor detached

  void join();
  void detach();
  bool joinable() const { return state_ != nullptr; }

  struct State;

 private:
  friend std::expected<NativeThread, std::error_code> start_thread(std::size_t, std::function<void()>);
  std::unique_ptr<State> state_;
};

// Runs `body` on a new thread; `stack_size` 0 takes the system's default. `body` must not let an
// exception escape. Fails with the system's error.
std::expected<NativeThread, std::error_code> start_thread(std::size_t stack_size, std::function<void()> body);

// ---- Time ----

// The broken-down local time of `t` in the system's time zone; nothing when it cannot be
// represented.
std::optional<std::tm> local_time_of(std::time_t t);

// ---- Ending the program ----

// Holds back the signals that ask the program to end (interrupt, terminate) so that none kills
// the process before `wait_for_termination_signal` is ready. Call on the main thread before any
// other thread starts: threads started later inherit it.
void block_termination_signals();

// Blocks the calling thread until the program is asked to end. False when the wait failed.
bool wait_for_termination_signal();
// Asks this program to end, as the system would: a thread in `wait_for_termination_signal` returns.
void request_termination();
// What runs when the user's session ends (Windows: WM_ENDSESSION to the program's windows): the
// session may end, and the process with it, as soon as the handler returns, so it runs the
// program's close and returns once that close has finished, within its own limit. Without one,
// the end of the session is a termination request. Systems that do not tell a program of the
// session's end never call it.
void on_session_end(std::function<void()> handler);

// ---- The process and the system ----

std::uint32_t process_id();

// The running program's executable file; nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// Starts the program again, with the same arguments, when this process ends normally (after
// every guard and file of this run is released). Asking twice starts it once.
void relaunch_at_exit();

// The description of the system the front end reads.
struct OsInfo {
  std::string platform;       // "linux", "windows"
  std::string family;         // "unix", "windows"
  std::string os_type;        // "linux", "windows"
  std::string arch;           // "x86_64", "aarch64", …
  std::string version;        // the kernel release or the Windows version
  std::string exe_extension;  // "" or "exe"
  std::optional<std::string> hostname;
  std::optional<std::string> locale;  // a BCP-47 tag such as "fr-FR"
};
OsInfo os_info();

}  // namespace tevra::platform::system
