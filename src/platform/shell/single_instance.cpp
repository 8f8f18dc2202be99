#include "platform/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/shell/store.hpp"
#include "platform/system/system.hpp"

namespace tevra::platform::shell {

namespace fs = std::filesystem;

namespace {
constexpr char kAck = '\n';
// Connections the running instance serves at once; a further one makes the oldest give way, so
// idle connections can never keep a real start out.
constexpr std::size_t kMaxOpenConnections = 16;
constexpr int kListenBacklog = 64;
constexpr std::chrono::milliseconds kConnectRetryDelay{10};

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
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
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

// Reads up to and excluding the first `terminator`, within the deadline and the size limit.
std::optional<std::string> read_until(int fd, char terminator, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  char buffer[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
    if (const auto end = text.find(terminator); end != std::string::npos) return text.substr(0, end);
    if (text.size() > kHandOverMaxBytes) return std::nullopt;
  }
}

std::string encode(const SecondStart& start) {
  nlohmann::ordered_json message{{"args", start.args}, {"cwd", start.cwd}};
  // Replacing invalid UTF-8 keeps a strange argument from breaking the hand-over.
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<SecondStart> decode(const std::string& text) {
  const auto message = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;
  const auto args = message.find("args");
  const auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) return std::nullopt;
  SecondStart start;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

enum class Connect { Connected, NobodyListens, Failed, Unanswered };

// Hands `start` over to a listening instance: connected, message sent, acknowledgement read.
std::pair<Connect, std::string> hand_over(const sockaddr_un& address, const SecondStart& start,
                                          std::chrono::milliseconds time_limit) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return {Connect::Failed, fmt::format("socket: {}", errno_text(errno))};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno == ECONNREFUSED || errno == ENOENT) return {Connect::NobodyListens, {}};
      if (errno == EAGAIN) {
        // The listener's queue is full: it drains it at once, so try again shortly.
        if (std::chrono::steady_clock::now() + kConnectRetryDelay >= deadline) {
          return {Connect::Unanswered, "the running instance does not answer"};
        }
        std::this_thread::sleep_for(kConnectRetryDelay);
        continue;
      }
      if (errno != EINPROGRESS) return {Connect::Failed, fmt::format("connect: {}", errno_text(errno))};
      if (!wait_ready(fd.get(), POLLOUT, deadline)) return {Connect::Unanswered, "the running instance does not answer"};
    }
    if (!send_all(fd.get(), encode(start), deadline) || !read_until(fd.get(), kAck, deadline)) {
      return {Connect::Unanswered, "the running instance does not answer"};
    }
    return {Connect::Connected, {}};
  }
}

// Only a start of the same user may hand over.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}
}  // namespace

// One connection of a later start, read as its bytes arrive.
struct PendingConnection {
  Fd fd;
  std::string received;
  std::chrono::steady_clock::time_point deadline;
};

struct SingleInstanceGuard::State {
  fs::path socket_path;
  Fd listener;
  int wake_pipe[2] = {-1, -1};
  std::function<void(SecondStart)> on_second_start;
  std::chrono::milliseconds time_limit = kHandOverTimeLimit;
  std::thread thread;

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
      entries.assign({{listener.get(), POLLIN, 0}, {wake_pipe[0], POLLIN, 0}});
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
      for (auto& start : arrived) on_second_start(std::move(start));
    }
  }

  // Reads what `connection` has sent; a whole message is answered and given back. The
  // connection is closed when it is done, broken or too long.
  std::optional<SecondStart> read_some(PendingConnection& connection) {
    char buffer[4096];
    const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
    if (n <= 0) {
      connection.fd.reset();
      return std::nullopt;
    }
    connection.received.append(buffer, static_cast<std::size_t>(n));
    const auto end = connection.received.find('\n');
    if (end == std::string::npos) {
      if (connection.received.size() > kHandOverMaxBytes) connection.fd.reset();
      return std::nullopt;
    }
    auto start = decode(connection.received.substr(0, end));
    if (start) send_all(connection.fd.get(), std::string(1, kAck), connection.deadline);
    connection.fd.reset();
    return start;
  }

  void accept_all(std::vector<PendingConnection>& open) {
    for (;;) {
      Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.get() < 0) return;  // nothing more waiting (or a failure: the next poll says)
      if (!peer_is_same_user(client.get())) continue;
      if (open.size() >= kMaxOpenConnections) open.erase(open.begin());  // the oldest gives way
      open.push_back({std::move(client), {}, std::chrono::steady_clock::now() + time_limit});
    }
  }

  ~State() {
    if (thread.joinable()) {
      const char wake = 1;
      [[maybe_unused]] const auto ignored = ::write(wake_pipe[1], &wake, 1);
      thread.join();
    }
    for (int fd : wake_pipe) {
      if (fd >= 0) ::close(fd);
    }
    if (listener.get() >= 0) {
      listener.reset();
      ::unlink(socket_path.c_str());
    }
  }
};

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstanceGuard::~SingleInstanceGuard() = default;

const fs::path& SingleInstanceGuard::socket_path() const { return state_->socket_path; }

std::expected<std::variant<std::unique_ptr<SingleInstanceGuard>, SingleInstanceGuard::HandedOver,
                           SingleInstanceGuard::Unreachable>, std::string>
SingleInstanceGuard::acquire(const fs::path& socket_path, const SecondStart& start,
                             std::function<void(SecondStart)> on_second_start, std::chrono::milliseconds time_limit) {
  const auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  if (auto folder = ensure_private_folder(socket_path.parent_path()); !folder) return std::unexpected(folder.error());

  // Two rounds: a start that loses the race to bind meets the winner in the second one.
  for (int round = 0; round < 2; ++round) {
    const auto [outcome, why] = hand_over(*address, start, time_limit);
    if (outcome == Connect::Connected) return HandedOver{};
    if (outcome == Connect::Unanswered) return Unreachable{std::string(kUnreachableInstanceLine)};
    if (outcome == Connect::Failed) return std::unexpected(why);

    // Nobody listens: a socket file left by an instance that ended is removed.
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return std::unexpected(fmt::format("socket: {}", errno_text(errno)));
    const mode_t previous = ::umask(0077);  // the socket file is the user's alone
    const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    const int bind_error = errno;
    ::umask(previous);
    if (bound != 0) {
      if (bind_error == EADDRINUSE) continue;
      return std::unexpected(fmt::format("bind {}: {}", socket_path.string(), errno_text(bind_error)));
    }
    if (::listen(listener.get(), kListenBacklog) != 0) return std::unexpected(fmt::format("listen: {}", errno_text(errno)));

    auto state = std::make_unique<State>();
    state->socket_path = socket_path;
    state->listener = std::move(listener);
    state->on_second_start = std::move(on_second_start);
    state->time_limit = time_limit;
    if (::pipe2(state->wake_pipe, O_CLOEXEC) != 0) return std::unexpected(fmt::format("pipe: {}", errno_text(errno)));
    state->thread = std::thread([raw = state.get()] { raw->serve(); });
    return std::unique_ptr<SingleInstanceGuard>(new SingleInstanceGuard(std::move(state)));
  }
  return std::unexpected(fmt::format("the socket {} is taken but nobody answers on it", socket_path.string()));
}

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
