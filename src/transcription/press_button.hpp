#pragma once
// Press-button dictation: the letter accumulated over the takes of one consultation.
#include <memory>

#include "runtime/task.hpp"

namespace tevra::types {
struct AppState;
}

namespace tevra::transcription {

// A new take starts from an empty accumulated text: empties it under its lock and, when there was
// text, logs that it was cleared. Cannot fail.
runtime::Task<void> clear_accumulated_text_on_new_take(std::shared_ptr<types::AppState> state);

}  // namespace tevra::transcription
