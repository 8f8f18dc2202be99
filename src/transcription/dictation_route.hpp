#pragma once
// What the routing of an external dictation works with: the effects it acts through, the
// runtime whose blocking pool runs the slow ones, the clock, the application's pending choice,
// and the state one connection's reader keeps between its frames.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.hpp"
#include "transcription/dictation_effects.hpp"

namespace tevra::runtime {
class Runtime;
}  // namespace tevra::runtime

namespace tevra::transcription {

using RouteInstant = runtime::Clock::steady_time;

// A choose verb heard on its own, waiting for its number. One cell per application (its dictation
// routes own it), shared by every connection; its lock is held only while the instant is read or
// written.
class PendingChoose {
 public:
  // Sets the instant to `now`, replacing any earlier one.
  void arm_pending_choose(RouteInstant now);
  // The awaited number as a zero-based index, disarming the choice; none when nothing is armed,
  // the choice has expired, or the text is not a short bare number (the choice then stays armed).
  std::optional<std::uint64_t> take_pending_choose_index(RouteInstant now, std::string_view text);
  bool armed() const;
  // Armed and not expired at `now`: a number said now would complete the choice.
  bool open_at(RouteInstant now) const;

 private:
  bool open_locked(RouteInstant now) const;

  mutable std::mutex mutex_;
  std::optional<RouteInstant> since_;
};

// A pending choice is valid while the whole seconds elapsed since it are at most this.
inline constexpr std::chrono::seconds kChooseWindow{29};
// Longest normalized text taken as the awaited number, in characters.
inline constexpr std::size_t kChooseNumberMaxChars = 16;

struct RouteServices {
  std::shared_ptr<DictationEffects> effects;
  runtime::Runtime& runtime;
  runtime::Clock& clock;
  PendingChoose& pending;
};

// The reader's state that the routing reads and changes, one per connection.
struct RouteState {
  // The last command, choice or HTML insertion handled.
  std::optional<RouteInstant> last_command_at;
};

// The number of a command id "choose_" followed by decimal digits (one optional leading "+",
// within 64 bits); none for any other id.
std::optional<std::uint64_t> parse_choose_command_number(std::string_view command_id);
// A spoken number as a zero-based index: 0 and 1 both give the first.
inline std::uint64_t index_of_spoken_number(std::uint64_t number) { return number == 0 ? 0 : number - 1; }

}  // namespace tevra::transcription
