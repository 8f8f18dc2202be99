#pragma once
// The guard against a second instance: the first process listens on a local endpoint named after
// the application identifier that only the same user reaches (a Unix domain socket on Linux); a
// later start connects, hands over its arguments and working directory, and ends.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tevra::platform::shell {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

// How long a second start waits for the running instance to take its hand-over, and how long the
// running instance waits for a connected start to send it.
inline constexpr std::chrono::milliseconds kHandOverTimeLimit{3000};
// The largest hand-over message accepted.
inline constexpr std::size_t kHandOverMaxBytes = 64 * 1024;
// What a start says, and the code it ends with, when an instance holds the socket but does not
// take the hand-over in time.
inline constexpr std::string_view kUnreachableInstanceLine =
    "TevraDictée est déjà lancée mais ne répond pas : ce démarrage s'arrête. Réessayez dans un instant.";
inline constexpr int kUnreachableInstanceExitCode = 1;
// What a start says, with the same code, when the endpoint is served by another program (its
// name is predictable from the install place): nothing is handed to it, the arguments included.
inline constexpr std::string_view kForeignInstanceLine =
    "Le nom réservé à TevraDictée est occupé par un autre programme ({}) : ce démarrage s'arrête sans rien lui "
    "transmettre. Fermez ce programme ou prévenez le support informatique.";

class SingleInstanceGuard {
 public:
  struct HandedOver {};  // another instance runs and took the hand-over
  struct Unreachable {   // another instance holds the socket but did not take the hand-over,
    std::string line;    // or another program serves it; what to tell the user
  };                     // (kUnreachableInstanceLine, kForeignInstanceLine)
  struct State;

  // Becomes the running instance (listening on `socket_path`, calling `on_second_start` on the
  // listener thread for every later start), or hands `start` over to the instance already
  // listening there, or reports an instance that holds the socket but does not answer within
  // `time_limit`. The running instance serves its connections at once, each within
  // `time_limit`. Fails when the socket cannot be used at all.
  static std::expected<std::variant<std::unique_ptr<SingleInstanceGuard>, HandedOver, Unreachable>, std::string>
  acquire(const std::filesystem::path& socket_path, const SecondStart& start,
          std::function<void(SecondStart)> on_second_start, std::chrono::milliseconds time_limit = kHandOverTimeLimit);

  ~SingleInstanceGuard();  // stops listening and removes the socket file
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  const std::filesystem::path& socket_path() const;

 private:
  explicit SingleInstanceGuard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The socket of the application `identifier`: in the session's runtime folder when the system
// has one ($XDG_RUNTIME_DIR on Linux), otherwise in the application's folder under the local
// application-data folder. Nothing when neither is known.
std::optional<std::filesystem::path> single_instance_socket_path(const std::string& identifier);

// This process's start: its arguments (without the program name) and working directory.
SecondStart current_start();

}  // namespace tevra::platform::shell
