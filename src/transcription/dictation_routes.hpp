#pragma once
// The reader's hand-offs of an external dictation: the service's voice commands and the final
// texts, each connection with its own routing state (a new connection starts with none).
#include <memory>

#include "transcription/connection_tasks.hpp"

namespace tevra::transcription {

// The application's routing, to manage as its `ReaderRoutes` state.
std::shared_ptr<ReaderRoutes> make_dictation_routes();

}  // namespace tevra::transcription
