// The guard's channel on Windows: a lock file beside the place, in the user's own folder and open
// without sharing, makes a start the running instance (for as long as it keeps it open), and that
// instance serves a message-mode named pipe, open to the current user alone; a later start checks
// that the pipe's server is this program run by this user, then sends its message in UTF-16 and
// reads the acknowledgement, every step within its time limit.
#include "platform/system/windows/win32.hpp"

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <fmt/xchar.h>

#include "platform/env.hpp"
#include "platform/shell/detail/instance_channel.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/windows/instance_pipe.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::shell {

namespace fs = std::filesystem;
using system::win32::Handle;

namespace {

using detail::Deadline;
using Clock = std::chrono::steady_clock;

constexpr DWORD kPipeBufferBytes = 4096;
constexpr DWORD kReadChunk = 4096;
// A message of kHandOverMaxBytes of UTF-8 takes at most twice as many bytes in UTF-16.
constexpr std::size_t kMaxMessageBytes = 2 * kHandOverMaxBytes;
constexpr wchar_t kAck = L'\n';

std::string last_error_text() { return system::win32::error_text(::GetLastError()); }

DWORD ms_until(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

std::uint64_t fnv1a(std::wstring_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const wchar_t c : text) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::wstring place_key(const fs::path& place) {
  std::error_code error;
  std::wstring text = fs::absolute(place, error).native();
  if (error) text = place.native();
  if (!text.empty()) ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return fmt::format(L"{:016x}", fnv1a(text));
}

// Waits for the overlapped operation on `handle` until `deadline`; one still running then is
// cancelled (and its end awaited: the OVERLAPPED must outlive it). False with the last error set.
bool finish(HANDLE handle, OVERLAPPED& operation, DWORD& transferred, Deadline deadline) {
  if (::WaitForSingleObject(operation.hEvent, ms_until(deadline)) != WAIT_OBJECT_0) {
    ::CancelIoEx(handle, &operation);
    ::GetOverlappedResult(handle, &operation, &transferred, TRUE);
    ::SetLastError(ERROR_TIMEOUT);
    return false;
  }
  return ::GetOverlappedResult(handle, &operation, &transferred, FALSE);
}

// The full path of a process's image; empty when it cannot be read.
std::wstring image_of(HANDLE process) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
      path.resize(size);
      return path;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

// What serves `pipe` when it is not this program run by this user: the names are predictable
// from the install place, and whoever made the pipe first would receive the physician's start (a
// patient's document path) and answer it. Nothing when it is this program; otherwise what to call
// the server in a message (its image, or the kind of program it is).
std::optional<std::string> foreign_server(HANDLE pipe) {
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid)) return std::string("un programme inconnu");
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process || !system::win32::process_is_current_user(process.get()))
    return std::string("un programme d'un autre utilisateur");
  const std::wstring own = image_of(::GetCurrentProcess());
  const std::wstring theirs = image_of(process.get());
  if (theirs.empty()) return std::string("un programme inconnu");
  if (own.empty() || ::CompareStringOrdinal(own.c_str(), static_cast<int>(own.size()), theirs.c_str(),
                                            static_cast<int>(theirs.size()), TRUE) != CSTR_EQUAL)
    return system::win32::narrow(theirs);
  return std::nullopt;
}

// Whoever is at the other end of `pipe` runs as the current user.
bool peer_is_same_user(HANDLE pipe, bool peer_is_client) {
  ULONG pid = 0;
  const BOOL known = peer_is_client ? ::GetNamedPipeClientProcessId(pipe, &pid) : ::GetNamedPipeServerProcessId(pipe, &pid);
  if (!known) return false;
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  return process && system::win32::process_is_current_user(process.get());
}

// One instance of the pipe: waiting for a start, reading its message, or, once answered, waiting
// for the start to close its end (closing ours at once could drop the answer unread).
struct Instance {
  enum class Step { Connecting, Reading, Draining };
  Handle pipe;
  Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED operation{};
  bool pending = false;  // an operation runs on `operation`
  Step step = Step::Connecting;
  std::vector<char> chunk = std::vector<char>(kReadChunk);
  std::string received;  // UTF-16 bytes
  Deadline deadline{};

  ~Instance() { cancel(); }
  void cancel() {
    if (!pending) return;
    DWORD ignored = 0;
    ::CancelIoEx(pipe.get(), &operation);
    ::GetOverlappedResult(pipe.get(), &operation, &ignored, TRUE);
    pending = false;
  }
  void arm() {
    ::ResetEvent(event.get());
    operation = {};
    operation.hEvent = event.get();
  }
};

// A new instance of the pipe `name`, for this user alone; the first one of a running instance
// must be the pipe's very first (a pipe of that name that is still there is not ours to serve).
std::unique_ptr<Instance> create_instance(const std::wstring& name, bool first) {
  auto security = system::win32::OwnerOnlySecurity::build();
  if (!security) return nullptr;
  auto instance = std::make_unique<Instance>();
  if (!instance->event) return nullptr;
  instance->pipe.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
      kPipeBufferBytes, kPipeBufferBytes, 0, security->attributes()));
  if (!instance->pipe) return nullptr;
  return instance;
}

class PipeListening final : public detail::Listening {
 public:
  PipeListening(Handle claim, Handle mutex, std::wstring pipe_name, std::unique_ptr<Instance> first,
                std::chrono::milliseconds time_limit, std::function<void(SecondStart)> on_second_start)
      : claim_(std::move(claim)), mutex_(std::move(mutex)), pipe_name_(std::move(pipe_name)), listening_(std::move(first)),
        time_limit_(time_limit), on_second_start_(std::move(on_second_start)) {}

  std::expected<void, std::string> start() {
    if (!stop_) return std::unexpected(last_error_text());
    thread_ = std::thread([this] { serve(); });
    return {};
  }

  ~PipeListening() override {
    if (thread_.joinable()) {
      ::SetEvent(stop_.get());
      thread_.join();
    }
    // The pipe goes before the claim: a start that becomes the instance next finds the name free.
    open_.clear();
    listening_.reset();
    mutex_.reset();
    claim_.reset();
  }

 private:
  // Serves every connection at once on this one thread: none waits for another, each has its own
  // time limit, and their number and size are bounded. A new instance always waits for the next
  // start, so idle connections never keep one out.
  void serve() {
    // Every wait on the pipe is started here: Windows cancels what a thread started when that
    // thread ends, and the thread that acquired the guard may end long before the guard does.
    // A start that connects before this wait begins is already connected when it does.
    if (!connect(*listening_)) return;
    for (;;) {
      const auto now = Clock::now();
      open_.remove_if([&](const std::unique_ptr<Instance>& c) { return c->deadline <= now; });
      DWORD timeout = INFINITE;
      for (const auto& c : open_) timeout = std::min(timeout, ms_until(c->deadline));
      std::vector<HANDLE> events{stop_.get(), listening_->event.get()};
      std::vector<Instance*> order;
      for (const auto& c : open_) {
        events.push_back(c->event.get());
        order.push_back(c.get());
      }
      const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout);
      if (woke == WAIT_TIMEOUT) continue;
      if (woke == WAIT_OBJECT_0 || woke >= WAIT_OBJECT_0 + events.size()) return;
      std::vector<SecondStart> arrived;
      if (woke == WAIT_OBJECT_0 + 1) {
        if (!accept()) return;
      } else {
        Instance* connection = order[woke - WAIT_OBJECT_0 - 2];
        if (auto start = progress(*connection)) arrived.push_back(std::move(*start));
        open_.remove_if([](const std::unique_ptr<Instance>& c) { return !c->pipe; });
      }
      for (auto& start : arrived) on_second_start_(std::move(start));
    }
  }

  // Puts `instance` to wait for a start; a start already connected counts as arrived, one that
  // came and went before the wait began is let go.
  static bool connect(Instance& instance) {
    instance.step = Instance::Step::Connecting;
    for (;;) {
      instance.arm();
      if (::ConnectNamedPipe(instance.pipe.get(), &instance.operation)) {
        ::SetEvent(instance.event.get());
        return true;
      }
      switch (::GetLastError()) {
        case ERROR_IO_PENDING: instance.pending = true; return true;
        case ERROR_PIPE_CONNECTED: ::SetEvent(instance.event.get()); return true;
        case ERROR_NO_DATA:
          if (!::DisconnectNamedPipe(instance.pipe.get())) return false;
          continue;
        default: return false;
      }
    }
  }

  // The waiting instance has a start: it joins the open connections (the oldest gives way past
  // the bound) and a new instance waits in its place. False when the pipe can no longer be served.
  bool accept() {
    Instance& instance = *listening_;
    DWORD ignored = 0;
    const bool connected = !instance.pending || ::GetOverlappedResult(instance.pipe.get(), &instance.operation, &ignored, FALSE);
    instance.pending = false;
    if (!connected || !peer_is_same_user(instance.pipe.get(), /*peer_is_client=*/true)) {
      ::DisconnectNamedPipe(instance.pipe.get());
      return connect(instance);
    }
    auto next = create_instance(pipe_name_, false);
    if (!next) {
      // No room for another instance now: this one is given back to waiting, its start dropped.
      ::DisconnectNamedPipe(instance.pipe.get());
      return connect(instance);
    }
    std::unique_ptr<Instance> accepted = std::exchange(listening_, std::move(next));
    if (!connect(*listening_)) return false;
    accepted->deadline = Clock::now() + time_limit_;
    accepted->step = Instance::Step::Reading;
    if (read(*accepted)) {
      if (open_.size() >= detail::kMaxOpenHandOvers) open_.pop_front();
      open_.push_back(std::move(accepted));
    }
    return true;
  }

  // Starts the next read on `connection`; false when the connection is done with.
  static bool read(Instance& connection) {
    connection.arm();
    if (::ReadFile(connection.pipe.get(), connection.chunk.data(), kReadChunk, nullptr, &connection.operation) ||
        ::GetLastError() == ERROR_IO_PENDING || ::GetLastError() == ERROR_MORE_DATA) {
      connection.pending = true;
      return true;
    }
    return false;
  }

  // What arrived on `connection`: a whole message is answered and its start given back. The
  // connection is closed when it is done, broken or too long.
  std::optional<SecondStart> progress(Instance& connection) {
    DWORD n = 0;
    const bool whole = ::GetOverlappedResult(connection.pipe.get(), &connection.operation, &n, FALSE);
    const DWORD error = whole ? ERROR_SUCCESS : ::GetLastError();
    connection.pending = false;
    if (connection.step == Instance::Step::Draining || (!whole && error != ERROR_MORE_DATA)) {
      connection.pipe.reset();
      return std::nullopt;
    }
    connection.received.append(connection.chunk.data(), n);
    if (connection.received.size() > kMaxMessageBytes) {
      connection.pipe.reset();
      return std::nullopt;
    }
    if (!whole) {
      if (!read(connection)) connection.pipe.reset();
      return std::nullopt;
    }
    auto start = decode(connection.received);
    if (start && answer(connection)) {
      connection.step = Instance::Step::Draining;
      if (read(connection)) return start;
    }
    connection.pipe.reset();
    return start;
  }

  static std::optional<SecondStart> decode(const std::string& bytes) {
    if (bytes.size() % sizeof(wchar_t) != 0) return std::nullopt;
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), bytes.size());
    if (text.empty() || text.back() != L'\n') return std::nullopt;
    text.pop_back();
    return detail::decode_hand_over(system::win32::narrow(text));
  }

  static bool answer(Instance& connection) {
    connection.arm();
    DWORD n = 0;
    if (!::WriteFile(connection.pipe.get(), &kAck, sizeof kAck, nullptr, &connection.operation) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    connection.pending = true;
    const bool written = finish(connection.pipe.get(), connection.operation, n, connection.deadline);
    connection.pending = false;
    return written && n == sizeof kAck;
  }

  Handle claim_;
  Handle mutex_;
  std::wstring pipe_name_;
  std::unique_ptr<Instance> listening_;
  std::list<std::unique_ptr<Instance>> open_;
  std::chrono::milliseconds time_limit_;
  std::function<void(SecondStart)> on_second_start_;
  Handle stop_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::thread thread_;
};

}  // namespace

namespace detail {

std::wstring instance_mutex_name(const fs::path& place) { return L"Local\\tevra-instance-" + place_key(place); }

std::wstring instance_pipe_name(const fs::path& place) {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return fmt::format(L"\\\\.\\pipe\\tevra-instance-{}-{}", session, place_key(place));
}

std::expected<void, std::string> check_place(const fs::path& place) {
  if (place.empty()) return std::unexpected(std::string("no place for the single-instance guard"));
  return {};
}

std::pair<HandOver, std::string> hand_over(const fs::path& place, std::string_view message, Deadline deadline) {
  const std::wstring name = instance_pipe_name(place);
  const auto unanswered = [] { return std::pair{HandOver::Unanswered, std::string("the running instance does not answer")}; };
  Handle pipe;
  for (;;) {
    // Identification only: the running instance may learn who we are, never act as us.
    pipe.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {HandOver::NobodyListens, {}};
    if (error != ERROR_PIPE_BUSY) return {HandOver::Failed, fmt::format("CreateFile {}: {}", system::win32::narrow(name), system::win32::error_text(error))};
    // Every instance is taken for a moment: the running instance puts up a new one at once.
    const DWORD left = ms_until(deadline);
    if (left == 0) return unanswered();
    if (!::WaitNamedPipeW(name.c_str(), left) && ::GetLastError() == ERROR_SEM_TIMEOUT) return unanswered();
  }
  // Nothing is sent before the server is known to be this program, run by this user.
  if (auto holder = foreign_server(pipe.get())) return {HandOver::Foreign, std::move(*holder)};
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr))
    return {HandOver::Failed, fmt::format("SetNamedPipeHandleState: {}", last_error_text())};

  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return {HandOver::Failed, last_error_text()};
  const std::wstring text = system::win32::widen(message);
  OVERLAPPED operation{};
  operation.hEvent = event.get();
  DWORD n = 0;
  const auto bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!::WriteFile(pipe.get(), text.data(), bytes, nullptr, &operation) && ::GetLastError() != ERROR_IO_PENDING)
    return unanswered();
  if (!finish(pipe.get(), operation, n, deadline) || n != bytes) return unanswered();

  wchar_t answer[2] = {};
  ::ResetEvent(event.get());
  operation = {};
  operation.hEvent = event.get();
  if (!::ReadFile(pipe.get(), answer, sizeof answer, nullptr, &operation) && ::GetLastError() != ERROR_IO_PENDING)
    return unanswered();
  if (!finish(pipe.get(), operation, n, deadline) || n != sizeof(wchar_t) || answer[0] != kAck) return unanswered();
  return {HandOver::Taken, {}};
}

std::expected<std::unique_ptr<Listening>, ListenFailure> listen(const fs::path& place,
                                                               std::chrono::milliseconds time_limit,
                                                               std::function<void(SecondStart)> on_second_start) {
  auto security = system::win32::OwnerOnlySecurity::build();
  if (!security) return std::unexpected(ListenFailure{false, security.error()});
  // The claim is the lock file beside the place, in the user's own folder, open without sharing:
  // whoever opens it is the running instance until it closes it. A named mutex of the session's
  // namespace cannot be the claim: its name is predictable, and any program that creates it first
  // would keep every start out. The mutex is still created for whoever looks for it (an
  // installer waiting for the program to end), and one that exists already decides nothing.
  fs::path lock = place;
  lock += L".lock";
  Handle claim(::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, security->attributes(), OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!claim) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return std::unexpected(ListenFailure{true, {}});
    return std::unexpected(ListenFailure{false, fmt::format("CreateFile {}: {}", path_to_utf8(lock), system::win32::error_text(error))});
  }
  Handle mutex(::CreateMutexW(security->attributes(), FALSE, instance_mutex_name(place).c_str()));
  // The first instance of the pipe is ours alone: a pipe of that name that is still there (an
  // instance that is ending, or someone else's) is not served by us.
  auto first = create_instance(instance_pipe_name(place), true);
  if (!first) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) return std::unexpected(ListenFailure{true, {}});
    return std::unexpected(ListenFailure{false, fmt::format("CreateNamedPipe: {}", system::win32::error_text(error))});
  }
  auto listening = std::make_unique<PipeListening>(std::move(claim), std::move(mutex), instance_pipe_name(place), std::move(first),
                                                   time_limit, std::move(on_second_start));
  if (auto started = listening->start(); !started) return std::unexpected(ListenFailure{false, started.error()});
  return listening;
}

}  // namespace detail

std::optional<fs::path> single_instance_socket_path(const std::string& identifier) {
  // Windows has no session runtime folder: the place is in the application's own folder (it names
  // the mutex and the pipe, and the lock file beside it is the claim).
  if (const auto data = local_app_data_dir()) return *data / path_from_utf8(identifier) / path_from_utf8(identifier + ".instance.sock");
  return std::nullopt;
}

SecondStart current_start() {
  SecondStart start;
  int count = 0;
  if (wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) start.args.push_back(system::win32::narrow(args[i]));
    ::LocalFree(args);
  }
  std::error_code error;
  start.cwd = path_to_utf8(fs::current_path(error));
  return start;
}

}  // namespace tevra::platform::shell
