#pragma once
// Between the guard against a second instance (single_instance.cpp: the hand-over message, the
// rounds of a start) and each system's channel for it (linux/single_instance.cpp: a Unix domain
// socket). Only those two include this header.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/shell/single_instance.hpp"

namespace tevra::platform::shell::detail {

using Deadline = std::chrono::steady_clock::time_point;

// ---- Common to every system (single_instance.cpp) ----

// What the running instance sends back once it has taken a hand-over.
inline constexpr char kHandOverAck = '\n';
// Connections the running instance serves at once; a further one makes the oldest give way, so
// idle connections can never keep a real start out.
inline constexpr std::size_t kMaxOpenHandOvers = 16;
// How long a start that lost the race to listen waits before it looks for the winner again.
inline constexpr std::chrono::milliseconds kListenRetryDelay{2};

// The message of a start, one line ending in '\n'.
std::string encode_hand_over(const SecondStart& start);
// A message without its '\n'; nothing when it is not a start's.
std::optional<SecondStart> decode_hand_over(std::string_view line);

// Gathers what one connection sends until its first `terminator`, never holding more than
// kHandOverMaxBytes.
class LineReader {
 public:
  explicit LineReader(char terminator) : terminator_(terminator) {}
  enum class Step { More, Whole, TooLong };
  Step add(std::string_view bytes);
  // The bytes before the terminator, once `add` said Whole.
  std::string_view line() const { return std::string_view(received_).substr(0, end_); }

 private:
  char terminator_;
  std::string received_;
  std::size_t end_ = 0;
};

// ---- Each system's own ----

// Refuses a place the system cannot use as the guard's endpoint (a name too long, say).
std::expected<void, std::string> check_place(const std::filesystem::path& place);

enum class HandOver { Taken, NobodyListens, Unanswered, Foreign, Failed };
// Connects to the instance listening at `place`, sends `message` and waits for kHandOverAck, all
// before `deadline`. The text says what failed; for Foreign (the endpoint is served by another
// program, or another user's: nothing was sent to it), what to call that server.
std::pair<HandOver, std::string> hand_over(const std::filesystem::path& place, std::string_view message,
                                           Deadline deadline);

// The running instance's end of the channel: stops listening and frees the place when destroyed.
class Listening {
 public:
  virtual ~Listening() = default;
};

struct ListenFailure {
  bool taken = false;  // another start holds the place: it is, or is about to be, the running instance
  std::string text;
};
// Takes the place for this process alone and listens there (an endpoint left by an instance
// that ended is taken over) for this user's starts only; a place another start holds is `taken`. Each connection is served at once, within `time_limit` of its opening; a
// whole message is answered with kHandOverAck and its start given to `on_second_start` on the
// listening thread.
std::expected<std::unique_ptr<Listening>, ListenFailure> listen(const std::filesystem::path& place,
                                                               std::chrono::milliseconds time_limit,
                                                               std::function<void(SecondStart)> on_second_start);

}  // namespace tevra::platform::shell::detail
