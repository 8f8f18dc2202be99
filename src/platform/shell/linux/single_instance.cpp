// The guard's channel on Linux: a Unix domain socket, owner-only, whose peers are checked to be
// this user; the running instance serves it with poll on one thread.
#include "platform/shell/detail/instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "platform/env.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/system/system.hpp"

namespace tevra::platform::shell {

namespace fs = std::filesystem;

namespace {

using detail::Deadline;
using detail::LineReader;

constexpr int kListenBacklog = 64;
constexpr std::chrono::milliseconds kConnectRetryDelay{10};
constexpr std::size_t kReadChunk = 4096;

std::string errno_text(int error) { return system::error_text(error); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected(fmt::format("socket path too long: {}", text));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the first `terminator`, within the deadline and the size limit.
bool read_until(int fd, char terminator, Deadline deadline) {
  LineReader reader(terminator);
  char buffer[kReadChunk];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (n == 0) return false;
    switch (reader.add(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      case LineReader::Step::Whole: return true;
      case LineReader::Step::TooLong: return false;
      case LineReader::Step::More: break;
    }
  }
}

// Only a start of the same user may hand over.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

// The program a process runs; empty when it cannot be read.
std::string image_of(const std::string& process) {
  std::error_code error;
  const fs::path image = fs::read_symlink(fs::path("/proc") / process / "exe", error);
  if (error) return {};
  // A program replaced on disk while it runs (an update) is still the same program.
  std::string text = image.string();
  if (constexpr std::string_view kGone = " (deleted)"; text.ends_with(kGone)) text.resize(text.size() - kGone.size());
  return text;
}

// What serves the socket when it is not this program run by this user (a start would hand it the
// physician's arguments): what to call it in a message. Nothing when it is this program.
std::optional<std::string> foreign_server(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::string("un programme inconnu");
  if (credentials.uid != ::getuid()) return std::string("un programme d'un autre utilisateur");
  const std::string theirs = image_of(std::to_string(credentials.pid));
  if (theirs.empty()) return std::string("un programme inconnu");
  if (theirs != image_of("self")) return theirs;
  return std::nullopt;
}

// One connection of a later start, read as its bytes arrive.
struct PendingConnection {
  Fd fd;
  LineReader reader{'\n'};
  Deadline deadline;
};

// The file beside the socket whose lock makes a start the running instance. It is never removed:
// a start that opened it just before a removal would lock a file nobody else sees.
fs::path lock_path_of(const fs::path& place) {
  fs::path lock = place;
  lock += ".lock";
  return lock;
}

class SocketListening final : public detail::Listening {
 public:
  SocketListening(fs::path place, Fd lock, Fd listener, std::chrono::milliseconds time_limit,
                  std::function<void(SecondStart)> on_second_start)
      : place_(std::move(place)), lock_(std::move(lock)), listener_(std::move(listener)), time_limit_(time_limit),
        on_second_start_(std::move(on_second_start)) {}

  std::expected<void, std::string> start() {
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) return std::unexpected(fmt::format("pipe: {}", errno_text(errno)));
    thread_ = std::thread([this] { serve(); });
    return {};
  }

  ~SocketListening() override {
    if (thread_.joinable()) {
      const char wake = 1;
      [[maybe_unused]] const auto ignored = ::write(wake_pipe_[1], &wake, 1);
      thread_.join();
    }
    for (int fd : wake_pipe_) {
      if (fd >= 0) ::close(fd);
    }
    listener_.reset();
    // The socket goes while the lock is still held: the next instance binds a place of its own.
    ::unlink(place_.c_str());
    lock_.reset();
  }

 private:
  // Serves every connection at once on this one thread: none waits for another, each has its own
  // time limit, and their number and size are bounded.
  void serve() {
    std::vector<PendingConnection> open;
    std::vector<pollfd> entries;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(open, [&](const PendingConnection& c) { return c.deadline <= now; });
      int timeout = -1;
      for (const auto& c : open) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
        timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
      }
      entries.assign({{listener_.get(), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}});
      for (const auto& c : open) entries.push_back({c.fd.get(), POLLIN, 0});
      if (::poll(entries.data(), entries.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      // Reads first, then accepts: the table of connections changes only after the reads.
      std::vector<SecondStart> arrived;
      for (std::size_t i = 0; i < open.size(); ++i) {
        if (entries[i + 2].revents == 0) continue;
        if (auto start = read_some(open[i])) arrived.push_back(std::move(*start));
      }
      std::erase_if(open, [](const PendingConnection& c) { return c.fd.get() < 0; });
      if (entries[0].revents != 0) accept_all(open);
      for (auto& start : arrived) on_second_start_(std::move(start));
    }
  }

  // Reads what `connection` has sent; a whole message is answered and given back. The
  // connection is closed when it is done, broken or too long.
  std::optional<SecondStart> read_some(PendingConnection& connection) {
    char buffer[kReadChunk];
    const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
    if (n <= 0) {
      connection.fd.reset();
      return std::nullopt;
    }
    switch (connection.reader.add(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      case LineReader::Step::More: return std::nullopt;
      case LineReader::Step::TooLong: connection.fd.reset(); return std::nullopt;
      case LineReader::Step::Whole: break;
    }
    auto start = detail::decode_hand_over(connection.reader.line());
    if (start) send_all(connection.fd.get(), std::string_view(&detail::kHandOverAck, 1), connection.deadline);
    connection.fd.reset();
    return start;
  }

  void accept_all(std::vector<PendingConnection>& open) {
    for (;;) {
      Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.get() < 0) return;  // nothing more waiting (or a failure: the next poll says)
      if (!peer_is_same_user(client.get())) continue;
      if (open.size() >= detail::kMaxOpenHandOvers) open.erase(open.begin());  // the oldest gives way
      open.push_back({std::move(client), LineReader('\n'), std::chrono::steady_clock::now() + time_limit_});
    }
  }

  fs::path place_;
  Fd lock_;
  Fd listener_;
  std::chrono::milliseconds time_limit_;
  std::function<void(SecondStart)> on_second_start_;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

namespace detail {

std::expected<void, std::string> check_place(const fs::path& place) {
  if (auto address = socket_address(place); !address) return std::unexpected(address.error());
  return {};
}

std::pair<HandOver, std::string> hand_over(const fs::path& place, std::string_view message, Deadline deadline) {
  const auto address = socket_address(place);
  if (!address) return {HandOver::Failed, address.error()};
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return {HandOver::Failed, fmt::format("socket: {}", errno_text(errno))};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
      if (errno == ECONNREFUSED || errno == ENOENT) return {HandOver::NobodyListens, {}};
      if (errno == EAGAIN) {
        // The listener's queue is full: it drains it at once, so try again shortly.
        if (std::chrono::steady_clock::now() + kConnectRetryDelay >= deadline) {
          return {HandOver::Unanswered, "the running instance does not answer"};
        }
        std::this_thread::sleep_for(kConnectRetryDelay);
        continue;
      }
      if (errno != EINPROGRESS) return {HandOver::Failed, fmt::format("connect: {}", errno_text(errno))};
      if (!wait_ready(fd.get(), POLLOUT, deadline)) return {HandOver::Unanswered, "the running instance does not answer"};
    }
    // Nothing is sent before the server is known to be this program, run by this user.
    if (auto holder = foreign_server(fd.get())) return {HandOver::Foreign, std::move(*holder)};
    if (!send_all(fd.get(), message, deadline) || !read_until(fd.get(), kHandOverAck, deadline)) {
      return {HandOver::Unanswered, "the running instance does not answer"};
    }
    return {HandOver::Taken, {}};
  }
}

std::expected<std::unique_ptr<Listening>, ListenFailure> listen(const fs::path& place,
                                                               std::chrono::milliseconds time_limit,
                                                               std::function<void(SecondStart)> on_second_start) {
  const auto address = socket_address(place);
  if (!address) return std::unexpected(ListenFailure{false, address.error()});
  // Whoever holds the lock is the running instance, or is about to listen: only its holder may
  // remove and bind the socket file, so two starts can never both listen, nor one remove the
  // other's socket.
  const fs::path lock_path = lock_path_of(place);
  const mode_t lock_mask = ::umask(0077);
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  const int open_error = errno;
  ::umask(lock_mask);
  if (lock.get() < 0)
    return std::unexpected(ListenFailure{false, fmt::format("open {}: {}", lock_path.string(), errno_text(open_error))});
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(ListenFailure{true, {}});
    return std::unexpected(ListenFailure{false, fmt::format("flock {}: {}", lock_path.string(), errno_text(errno))});
  }
  // Nobody listens: a socket file left by an instance that ended is removed.
  ::unlink(place.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return std::unexpected(ListenFailure{false, fmt::format("socket: {}", errno_text(errno))});
  const mode_t previous = ::umask(0077);  // the socket file is the user's alone
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  const int bind_error = errno;
  ::umask(previous);
  if (bound != 0) {
    if (bind_error == EADDRINUSE) return std::unexpected(ListenFailure{true, {}});
    return std::unexpected(ListenFailure{false, fmt::format("bind {}: {}", place.string(), errno_text(bind_error))});
  }
  if (::listen(listener.get(), kListenBacklog) != 0) {
    const int error = errno;
    ::unlink(place.c_str());
    return std::unexpected(ListenFailure{false, fmt::format("listen: {}", errno_text(error))});
  }
  auto listening = std::make_unique<SocketListening>(place, std::move(lock), std::move(listener), time_limit,
                                                     std::move(on_second_start));
  if (auto started = listening->start(); !started) return std::unexpected(ListenFailure{false, started.error()});
  return listening;
}

}  // namespace detail

std::optional<fs::path> single_instance_socket_path(const std::string& identifier) {
  const std::string name = identifier + ".instance.sock";
  if (const auto runtime = env_os("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::error_code error;
    if (fs::is_directory(*runtime, error)) return fs::path(*runtime) / name;
  }
  if (const auto data = local_app_data_dir()) return *data / identifier / name;
  return std::nullopt;
}

SecondStart current_start() {
  SecondStart start;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  bool first = true;
  while (std::getline(in, arg, '\0')) {
    if (!first) start.args.push_back(arg);
    first = false;
  }
  std::error_code error;
  start.cwd = fs::current_path(error).string();
  return start;
}

}  // namespace tevra::platform::shell
