#pragma once
// The small voice operations of a dictation: the user's snippets (a spoken form replaced by its
// content, inserted as HTML by the front end or pasted as text), the LED feedback for a text
// that resembles one of the user's commands, and the spoken pick of a suggestion.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task_fwd.hpp"
#include "transcription/dictation_route.hpp"
#include "types/transcription_records.hpp"

namespace tevra::transcription {

// Texts longer than this (bytes) are not examined by the LED feedback.
inline constexpr std::size_t kLedTraceMaxBytes = 40;
// A text that begins with a spoken form still matches when at most this many bytes longer.
inline constexpr std::size_t kLedPrefixSlackBytes = 5;
inline constexpr std::size_t kLedContentPreviewChars = 40;
inline constexpr std::size_t kLedTextPreviewChars = 80;

// True when a command of the list has the text's spoken form (case and surrounding blanks
// aside; the first one decides) and a non-empty content, which was injected: "insert-html" for
// HTML, otherwise a paste into the foreground application and "external-editor-text".
bool inject_command_content(DictationEffects& effects, std::span<const types::VocalCommandAttributes> commands,
                            std::string_view text);

// The command the LED feedback takes the text for, or none (no output: a pure test).
const types::VocalCommandAttributes* led_debug_matching_command(std::string_view text,
                                                                std::span<const types::VocalCommandAttributes> commands);
// The feedback itself, started as a detached task that owns its arguments: trace lines, and a
// LED flash on the blocking pool when a command matches.
void led_debug_command_match(const RouteServices& services, std::string text,
                             std::vector<types::VocalCommandAttributes> commands);

// Emits "pick-suggestion" with the index and, when another application (or none) is in front,
// applies the choice there on the blocking pool and waits for it.
runtime::Task<void> voice_pick_suggestion(RouteServices services, std::uint64_t index);

// The first `n` characters of a text (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace tevra::transcription
