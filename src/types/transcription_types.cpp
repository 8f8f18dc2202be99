/*
 * Builds the dictation session's shared state, giving each asynchronous lock its place in one
 * global order. The constructor allocates every handle on the heap, so a copied handle keeps its
 * member alive without the whole state. Values behind a lock come from `cell`, bare mutexes get
 * their rank directly, and atomics come from `counter` with no rank, since they are never held.
 */
#include "types/transcription_types.hpp"

#include <nlohmann/json.hpp>

namespace tevra::types {
namespace {

// The ranks of `AppState`'s locks, first to last: a task never takes a lock while it holds one
// later in this list.
enum class LockOrder : unsigned {
  // Ranks count up from 1 in the order written, so moving an entry changes which nestings are
  // allowed.
  ws_open_lock = 1,
  // Comes before the creation lock (2 before 3), so a writer that holds its turn on the record can
  // still go on to create it.
  press_button_save_lock,
  consultation_creation_lock,
  abandoned_creation,
  pending_take_uploads,
  ws_writer,
  ws_closing,
  ws_connected,
  ws_active_generation,
  vocal_commands_cache,
  take_in_progress,
  microphone_recording,
  take_buffer,
  ring_session_uuid,
  audio_ring,
  last_acked_offset,
  last_audio_sent_at,
  last_significant_message_at,
  user_uuid,
  // Precedes `transcript_entries` (20 before 22) because ending a consultation holds both while it
  // moves `consultation_generation` on.
  consultation_id,
  consultation_metadata,
  transcript_entries,
  transcript_audio_uuid,
  accumulated_text,
  dictated_letter,
  last_press_button_activity_at,
  audio_retention_enabled,
  // Last in the order: a task holding the take's WAV can take no other lock listed here.
  current_take_wav,
};

runtime::LockRank rank(LockOrder place) { return static_cast<runtime::LockRank>(place); }
// The arguments after the rank go on to the `Locked` constructor, as with `false` for a flag.
template <class T, class... Args>
Cell<T> cell(LockOrder place, Args&&... args) {
  return std::make_shared<runtime::Locked<T>>(runtime::Ranked{rank(place)}, std::forward<Args>(args)...);
}
// Starts at zero, so the first increment yields 1.
Counter counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }
}  // namespace

// `created_at` seeds only `last_significant_message_at`, which is not optional and so needs a real
// instant from the start. The atomic flags missing from this list start false through their
// initializers in the header.
AppState::AppState(Instant created_at)
    : ws_writer(cell<std::optional<std::shared_ptr<net::WsWriter>>>(LockOrder::ws_writer)),
      ws_closing(cell<bool>(LockOrder::ws_closing, false)),
      ws_connected(cell<bool>(LockOrder::ws_connected, false)),
      ws_generation(counter()),
      ws_end_reported(counter()),
      ws_active_generation(cell<std::uint64_t>(LockOrder::ws_active_generation, 0u)),
      ws_open_lock(std::make_shared<runtime::AsyncMutex>(rank(LockOrder::ws_open_lock))),
      vocal_commands_cache(cell<std::vector<VocalCommandAttributes>>(LockOrder::vocal_commands_cache)),
      take_buffer(cell<TakeBuffer>(LockOrder::take_buffer)),
      take_in_progress(cell<bool>(LockOrder::take_in_progress, false)),
      microphone_recording(cell<bool>(LockOrder::microphone_recording, false)),
      audio_ring(cell<AudioRing>(LockOrder::audio_ring)),
      audio_sample_offset(counter()),
      last_acked_offset(cell<std::optional<std::uint64_t>>(LockOrder::last_acked_offset)),
      ring_session_uuid(cell<std::optional<std::string>>(LockOrder::ring_session_uuid)),
      last_significant_message_at(cell<Instant>(LockOrder::last_significant_message_at, created_at)),
      last_audio_sent_at(cell<std::optional<Instant>>(LockOrder::last_audio_sent_at)),
      consultation_id(cell<std::optional<std::uint32_t>>(LockOrder::consultation_id)),
      consultation_generation(counter()),
      transcript_entries(cell<std::vector<TranscriptEntry>>(LockOrder::transcript_entries)),
      transcript_audio_uuid(cell<std::optional<std::string>>(LockOrder::transcript_audio_uuid)),
      accumulated_text(cell<std::string>(LockOrder::accumulated_text)),
      dictated_letter(cell<std::string>(LockOrder::dictated_letter)),
      last_press_button_activity_at(cell<std::optional<Instant>>(LockOrder::last_press_button_activity_at)),
      user_uuid(cell<std::optional<std::string>>(LockOrder::user_uuid)),
      consultation_metadata(cell<std::optional<nlohmann::ordered_json>>(LockOrder::consultation_metadata)),
      current_take_wav(cell<std::optional<TakeWav>>(LockOrder::current_take_wav)),
      audio_retention_enabled(cell<std::optional<bool>>(LockOrder::audio_retention_enabled)),
      pending_take_uploads(std::make_shared<runtime::AsyncMutex>(rank(LockOrder::pending_take_uploads))),
      take_being_sent(std::make_shared<TakeBeingSent>()),
      consultation_creation_lock(std::make_shared<runtime::AsyncMutex>(rank(LockOrder::consultation_creation_lock))),
      abandoned_creation(cell<std::optional<AbandonedCreation>>(LockOrder::abandoned_creation)),
      press_button_save_lock(std::make_shared<runtime::AsyncMutex>(rank(LockOrder::press_button_save_lock))),
      record_writes(std::make_shared<RecordWrites>()),
      press_button_chunks_recorded(counter()) {}

}  // namespace tevra::types
