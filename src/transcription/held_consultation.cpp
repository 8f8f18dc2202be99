/*
 * Locks the consultation's eight cells one by one and returns all the accesses as one value.
 */
#include "transcription/held_consultation.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/task.hpp"

namespace tevra::transcription {

runtime::Task<HeldConsultation> hold_consultation(types::AppState& state) {
  // Keep this order: two tasks taking the same locks in opposite orders could wait for each other
  // forever.
  auto user = co_await state.user_uuid->lock();
  auto id = co_await state.consultation_id->lock();
  auto metadata = co_await state.consultation_metadata->lock();
  auto entries = co_await state.transcript_entries->lock();
  auto audio_uuid = co_await state.transcript_audio_uuid->lock();
  auto accumulated = co_await state.accumulated_text->lock();
  auto letter = co_await state.dictated_letter->lock();
  auto activity = co_await state.last_press_button_activity_at->lock();
  // Moved, so the locks outlive this coroutine and last as long as the caller's result; the values
  // match the struct's members by position.
  co_return HeldConsultation{std::move(user),       std::move(id),          std::move(metadata), std::move(entries),
                             std::move(audio_uuid), std::move(accumulated), std::move(letter),   std::move(activity)};
}

}  // namespace tevra::transcription
