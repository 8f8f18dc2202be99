#pragma once
// The final text of an external dictation, tested in a fixed order: a pending numbered choice, a
// bare number over the suggestion popup, a command fragment kept for the next chunk, a command
// at the head or the end of the chunk, the recommendation command, then (after the chunk is
// recorded for the press-button consultation) a select-word command, a choice, a choose verb, a
// field navigation, a command of the phrase table or a user snippet; anything else is dictated
// text and is delivered. The first test that matches decides.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task_fwd.hpp"
#include "transcription/dictation_route.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

// One connection's routing: what it acts through, what the reader gave it, and its own state.
struct DictationSession {
  RouteServices services;
  std::shared_ptr<types::AppState> state;
  std::string language;                                      // as sent in the socket address
  std::vector<types::VocalCommandAttributes> vocal_commands; // the copy taken at the opening
  // Records a chunk for the press-button consultation; its record update runs on its own, behind any save.
  std::function<runtime::Task<void>(std::string working_text)> record_chunk;
  RouteState route;
};

// Trimmed, lower-cased, trailing ASCII punctuation and no-break spaces removed, trimmed again.
std::string clean_spoken_text(std::string_view text);
// The direction of a field-navigation phrase (the session language "fr" only): true for next.
std::optional<bool> field_navigation_direction(std::string_view language, std::string_view clean);

// One non-empty final chunk and the frame that carried it; runs in the reader's task.
runtime::Task<void> route_final_text(DictationSession& session, std::string chunk, std::string frame);

}  // namespace tevra::transcription
