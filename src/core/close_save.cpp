/*
 * Hands the closing save the five state cells it takes.
 */
#include "core/close_save.hpp"

namespace tevra::core {

CloseSaveMembers close_save_members(const types::AppState& state) {
  // Filled by position, so keep the struct's order.
  return {state.consultation_id, state.transcript_entries, state.transcript_audio_uuid, state.dictated_letter,
          state.user_uuid};
}

runtime::Task<void> save_on_close(platform::shell::AppHandle, CloseSaveMembers) { co_return; }

}  // namespace tevra::core
