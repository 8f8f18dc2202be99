#pragma once
// The save of the pending press-button dictation when the main window closes, and the members of
// the dictation state it works on.
#include "platform/shell/shell.hpp"
#include "runtime/task.hpp"
#include "types/transcription_types.hpp"

namespace tevra::core {

// Shared handles: the close-save thread reads them while the event loop goes on.
struct CloseSaveMembers {
  types::Cell<std::optional<std::uint32_t>> consultation_id;
  types::Cell<std::vector<types::TranscriptEntry>> transcript_entries;
  types::Cell<std::optional<std::string>> transcript_audio_uuid;
  types::Cell<std::string> dictated_letter;
  types::Cell<std::optional<std::string>> user_uuid;
};

CloseSaveMembers close_save_members(const types::AppState& state);

// Saves the pending press-button dictation and reports its own failures; may be abandoned at any
// of its waits. Nothing is pending until press-button capture saves consultations: it ends at once.
runtime::Task<void> save_on_close(platform::shell::AppHandle app, CloseSaveMembers members);

}  // namespace tevra::core
