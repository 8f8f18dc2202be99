#pragma once
// The voice commands the transcription service recognises itself: a few become events for the
// front end when its own window is in front, numbered choices pick a suggestion, every other id
// is carried out in the foreground application by the voice-command executor.
#include <string>

#include "runtime/task_fwd.hpp"
#include "transcription/dictation_route.hpp"

namespace tevra::transcription {

// One command message of an external dictation (its id and the whole frame that carried it).
// Runs in the reader's task, which awaits it before reading the next frame.
runtime::Task<void> handle_server_command(RouteServices services, RouteState& route, std::string command_id,
                                          std::string frame);

}  // namespace tevra::transcription
