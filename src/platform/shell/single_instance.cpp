/*
 * Settles whether this start becomes the running instance or gives its arguments to one already
 * listening. `acquire` encodes the start as one JSON line, then alternates between handing it over
 * and listening itself until one attempt settles the matter or the deadline is reached. The
 * encoder and decoder are the two ends of that line format, and `LineReader` gathers received
 * pieces until the line is whole.
 */
#include "platform/shell/single_instance.hpp"

#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/shell/detail/instance_channel.hpp"
#include "platform/system/documents.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::shell {

namespace fs = std::filesystem;

namespace detail {

std::string encode_hand_over(const SecondStart& start) {
  // Compact output escapes line breaks inside strings, so the only raw "\n" is the one appended as
  // the end mark.
  nlohmann::ordered_json message{{"args", start.args}, {"cwd", start.cwd}};
  // Replacing invalid UTF-8 keeps a strange argument from breaking the hand-over.
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<SecondStart> decode_hand_over(std::string_view line) {
  const auto message = nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text parses to a discarded value, which is no object either and
  // is refused here.
  if (!message.is_object()) return std::nullopt;
  const auto args = message.find("args");
  const auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) return std::nullopt;
  SecondStart start;
  for (const auto& arg : *args) {
    // One argument that is not a string rejects the whole message; an empty list is accepted.
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

LineReader::Step LineReader::add(std::string_view bytes) {
  // Earlier bytes were already searched: with 10 held, the search starts at index 10, and `end_`
  // counts from the start of `received_`.
  const std::size_t searched = received_.size();
  received_.append(bytes);
  if (const auto end = received_.find(terminator_, searched); end != std::string::npos) {
    end_ = end;
    return Step::Whole;
  }
  // Without a terminator, 65536 bytes still ask for more and 65537 are too long.
  return received_.size() > kHandOverMaxBytes ? Step::TooLong : Step::More;
}

}  // namespace detail

struct SingleInstanceGuard::State {
  fs::path socket_path;
  std::unique_ptr<detail::Listening> listening;
};

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because destroying the `unique_ptr` needs the complete `State`.
SingleInstanceGuard::~SingleInstanceGuard() = default;

const fs::path& SingleInstanceGuard::socket_path() const { return state_->socket_path; }

std::expected<std::variant<std::unique_ptr<SingleInstanceGuard>, SingleInstanceGuard::HandedOver,
                           SingleInstanceGuard::Unreachable>, std::string>
SingleInstanceGuard::acquire(const fs::path& socket_path, const SecondStart& start,
                             std::function<void(SecondStart)> on_second_start, std::chrono::milliseconds time_limit) {
  if (auto usable = detail::check_place(socket_path); !usable) return std::unexpected(usable.error());
  // The folder may be the session's runtime folder, which is not ours to change: only a missing
  // one is made (owner-only).
  const fs::path folder = socket_path.parent_path();
  // The `error_code` form does not throw: a failed lookup counts as a missing folder.
  if (std::error_code error; !fs::is_directory(folder, error)) {
    if (auto made = system::ensure_private_folder(folder, system::FolderPlace::Own); !made) {
      return std::unexpected(fmt::format("cannot create the folder {}: {}", path_to_utf8(folder), made.error()));
    }
  }
  const std::string message = detail::encode_hand_over(start);

  // A start that finds nobody listening tries to become the running instance; one that loses
  // that race to another start meets the winner once it listens, which it does at once.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    const auto [outcome, why] = detail::hand_over(socket_path, message, deadline);
    if (outcome == detail::HandOver::Taken) return HandedOver{};
    if (outcome == detail::HandOver::Unanswered) return Unreachable{std::string(kUnreachableInstanceLine)};
    if (outcome == detail::HandOver::Foreign) return Unreachable{fmt::format(fmt::runtime(kForeignInstanceLine), why)};
    if (outcome == detail::HandOver::Failed) return std::unexpected(why);

    // The callback is passed without a move, since a later round may need it again.
    auto listening = detail::listen(socket_path, time_limit, on_second_start);
    if (listening) {
      auto state = std::make_unique<State>();
      state->socket_path = socket_path;
      state->listening = std::move(*listening);
      // The constructor is private, out of reach of `make_unique`.
      return std::unique_ptr<SingleInstanceGuard>(new SingleInstanceGuard(std::move(state)));
    }
    // Only a taken endpoint is worth another round.
    if (!listening.error().taken) return std::unexpected(listening.error().text);
    // Gives up before a pause that would reach the deadline, which all rounds share.
    if (std::chrono::steady_clock::now() + detail::kListenRetryDelay >= deadline)
      return Unreachable{std::string(kUnreachableInstanceLine)};
    std::this_thread::sleep_for(detail::kListenRetryDelay);
  }
}

}  // namespace tevra::platform::shell
