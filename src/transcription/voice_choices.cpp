/*
 * Compares dictated text with the user's commands and with a pending choice of suggestion, then
 * acts through DictationEffects. PendingChoose keeps the instant of the last arming under its
 * mutex; a spoken number taken within the window clears it and yields an index. Snippet injection
 * runs in the caller and reports whether it inserted something, whereas the LED feedback runs as a
 * separate task and reports nothing back. Picking a suggestion tells the front end first and
 * touches the foreground application only when it is not our own window.
 */
#include "transcription/voice_choices.hpp"

#include <fmt/core.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "vocabulary/utf8.hpp"
#include "simulation/spoken_numbers.hpp"
#include "simulation/vocal_commands.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transcription {
namespace {

std::string lower_trimmed(std::string_view text) {
  return std::string(types::trim_unicode_whitespace(types::to_lower_full(text)));
}

// A content that opens with "<" and closes a tag later is markup for the front end's editor.
bool is_html_content(std::string_view content) {
  return !content.empty() && content.front() == '<' && content.find('>', 1) != std::string_view::npos;
}

}  // namespace

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < n && at < text.size(); ++count) {
    // A negative length still gives the number of bytes to step over, so its absolute value is
    // used and an ill-formed sequence counts as one character.
    const long length = utf8::sequence_at(text, at);
    at += static_cast<std::size_t>(length < 0 ? -length : length);
  }
  // The last step may pass the end when the text stops inside a sequence; the cut is held to the
  // text's size.
  return text.substr(0, std::min(at, text.size()));
}

void PendingChoose::arm_pending_choose(RouteInstant now) {
  std::lock_guard lock(mutex_);
  since_ = now;
}

bool PendingChoose::armed() const {
  std::lock_guard lock(mutex_);
  return since_.has_value();
}

// Reads since_ without locking, so the caller must hold mutex_. The cast drops the fraction of a
// second: with a window of 10 s, an age of 10.9 s counts as 10 and is still open.
bool PendingChoose::open_locked(RouteInstant now) const {
  // An expired choice stays in the cell: it never matches again, and the next arm replaces it.
  return since_ && std::chrono::duration_cast<std::chrono::seconds>(now - *since_) <= kChooseWindow;
}

bool PendingChoose::open_at(RouteInstant now) const {
  std::lock_guard lock(mutex_);
  return open_locked(now);
}

std::optional<std::uint64_t> PendingChoose::take_pending_choose_index(RouteInstant now, std::string_view text) {
  if (!open_at(now)) return std::nullopt;
  const std::string normalized = simulation::normalize_command_text(text);
  // The size is taken after decoding, so the limit counts characters, not bytes. Text refused here
  // or by the number parser leaves the choice armed for a later utterance.
  if (normalized.empty() || utf8::decode(normalized).size() > kChooseNumberMaxChars) return std::nullopt;
  const auto number = simulation::parse_bare_number(normalized);
  if (!number) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Cleared before the index is worked out: once a number has been heard the choice is spent,
  // whatever index it gives.
  since_.reset();
  return index_of_spoken_number(*number);
}

// "choose_12" and "choose_+12" both give 12; "choose_", "choose_-1" and "choose_1a" give none.
std::optional<std::uint64_t> parse_choose_command_number(std::string_view command_id) {
  constexpr std::string_view prefix = "choose_";
  if (!command_id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = command_id.substr(prefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 passes and
    // gives exactly UINT64_MAX, while digit 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool inject_command_content(DictationEffects& effects, std::span<const types::VocalCommandAttributes> commands,
                            std::string_view text) {
  const std::string key = lower_trimmed(text);
  const types::VocalCommandAttributes* match = nullptr;
  for (const auto& command : commands) {
    if (lower_trimmed(command.pronounced_form) == key) {
      match = &command;
      break;
    }
  }
  if (!match) return false;
  // The first equal spoken form decides, even with nothing to insert.
  const std::string content(types::trim_unicode_whitespace(match->content));
  if (content.empty()) return false;
  if (is_html_content(content)) {
    vocabulary::print_stdout_line(
        fmt::format("[CMD-CONTENT] Injecting HTML (len={}) for command '{}'", content.size(), match->pronounced_form));
    core::append_debug_log(
        fmt::format("[CMD-CONTENT-HTML] inject for '{}': len={}", match->pronounced_form, content.size()));
    // Markup goes to the front end alone; returning here keeps the raw tags from being pasted as
    // text.
    effects.emit("insert-html", Json(content));
    return true;
  }
  vocabulary::print_stdout_line(
      fmt::format("[CMD-CONTENT] Injecting text (len={}) for command '{}'", content.size(), match->pronounced_form));
  core::append_debug_log(
      fmt::format("[CMD-CONTENT-TEXT] inject for '{}': len={}", match->pronounced_form, content.size()));
  effects.paste_worker_thread(content);
  effects.emit("external-editor-text", Json(content));
  return true;
}

const types::VocalCommandAttributes* led_debug_matching_command(
    std::string_view text, std::span<const types::VocalCommandAttributes> commands) {
  if (text.size() > kLedTraceMaxBytes) return nullptr;
  const std::string key = lower_trimmed(text);
  for (const auto& command : commands) {
    const std::string spoken = types::to_lower_full(command.pronounced_form);
    const std::string content = types::to_lower_full(command.content);
    // With the spoken form "signature" (9 bytes), "signature ok" (12) matches and "signature
    // finale" (16) does not, the limit being 14. The text may also equal the command's content.
    if (key == spoken || key == content ||
        (key.starts_with(spoken) && key.size() <= spoken.size() + kLedPrefixSlackBytes))
      return &command;
  }
  return nullptr;
}

void led_debug_command_match(const RouteServices& services, std::string text,
                             std::vector<types::VocalCommandAttributes> commands) {
  if (text.size() > kLedTraceMaxBytes) return;
  // The closure owns the text, the commands and its copy of effects, because the caller's may be
  // gone when the task runs. The runtime is held by reference and must outlive the task. The
  // callable itself goes to spawn, since the coroutine reads its captures from the closure.
  auto task = [effects = services.effects, &runtime = services.runtime, text = std::move(text),
               commands = std::move(commands)]() -> runtime::Task<void> {
    vocabulary::print_stdout_line(fmt::format("[LED-DEBUG] transcript extracted (len={}): {}", text.size(),
                                        first_chars(text, kLedTextPreviewChars)));
    if (const auto* match = led_debug_matching_command(text, commands)) {
      vocabulary::print_stdout_line(fmt::format("[LED-DEBUG] MATCH found! cmd.content[..40]={}",
                                          first_chars(match->content, kLedContentPreviewChars)));
      runtime.spawn_blocking([effects] { effects->flash_speech_mike_led(); });
    }
    co_return;
  };
  services.runtime.spawn(std::move(task));
}

runtime::Task<void> voice_pick_suggestion(RouteServices services, std::uint64_t index) {
  services.effects->emit("pick-suggestion", Json(index));
  // With our own window in front, the event already emitted is the whole effect.
  if (services.effects->is_own_window_foreground()) co_return;
  auto apply = [effects = services.effects, index] {
    // A failure is printed inside the job and goes no further; the awaiting caller is not told.
    if (auto applied = effects->apply_suggestion_choice(static_cast<std::size_t>(index)); !applied)
      vocabulary::print_stderr_line(fmt::format("[CHOOSE-CMD] échec de l'application de la suggestion : {}", applied.error()));
  };
  // A job that ended abnormally changes nothing for the reader.
  (void)co_await services.runtime.run_blocking(apply);
}

}  // namespace tevra::transcription
