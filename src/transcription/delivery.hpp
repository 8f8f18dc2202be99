#pragma once
// Dictated text of an external dictation, delivered: markup goes to the front end's editor as
// HTML, a very short remainder right after a voice command is dropped, any other text is pasted
// into the application in front when it can take it, or else appended to the front end's running
// text.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task_fwd.hpp"
#include "transcription/dictation_route.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

// The instant of the last command is kept this long after it (a text delivered later clears it).
inline constexpr std::chrono::milliseconds kResidualWindow{1500};
// Characters of the working text shown in the HTML detection line.
inline constexpr std::size_t kHtmlPreviewChars = 100;
inline constexpr std::string_view kPopupReasonOtherApp = "nouvelle dictée dans Word";
inline constexpr std::string_view kPopupReasonOwnApp = "nouvelle dictée dans l'app";

// The texts of one chunk as the routing computed them.
struct ChunkTexts {
  std::string working;  // after fragment merging and command splits
  std::string lowered;  // working, trimmed and lower-cased
  std::string clean;    // working in its clean form
  std::string frame;    // the whole text frame
};

// Whether the working text is markup (one of the tag markers, or "<" first and ">" later).
bool looks_like_html(std::string_view working);

// Spaces at the start of every line but the first and at the end of every line but the last removed.
std::string trim_spaces_at_line_breaks(std::string_view text);
// The running text with the chunk appended, the joining rules applied (a pure step of the append).
void append_to_running_text(std::string& running, std::string_view chunk);

// Delivers one chunk. `commands` is the reader's copy of the user's voice commands.
runtime::Task<void> deliver_final_text(RouteServices services, RouteState& route,
                                       std::shared_ptr<types::AppState> state,
                                       std::vector<types::VocalCommandAttributes> commands, ChunkTexts texts);

}  // namespace tevra::transcription
