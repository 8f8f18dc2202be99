#include "types/transcription_types.hpp"

#include <nlohmann/json.hpp>

namespace tevra::types {
namespace {
template <class T, class... Args>
Cell<T> cell(Args&&... args) {
  return std::make_shared<runtime::Locked<T>>(std::forward<Args>(args)...);
}
Counter counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }
}  // namespace

AppState::AppState(Instant created_at)
    : ws_writer(cell<std::optional<std::shared_ptr<net::WsWriter>>>()),
      ws_closing(cell<bool>(false)),
      ws_connected(cell<bool>(false)),
      ws_generation(counter()),
      ws_active_generation(cell<std::uint64_t>(0u)),
      ws_open_lock(std::make_shared<runtime::AsyncMutex>()),
      vocal_commands_cache(cell<std::vector<VocalCommandAttributes>>()),
      take_buffer(cell<TakeBuffer>()),
      take_in_progress(cell<bool>(false)),
      microphone_recording(cell<bool>(false)),
      audio_ring(cell<AudioRing>()),
      audio_sample_offset(counter()),
      last_acked_offset(cell<std::optional<std::uint64_t>>()),
      ring_session_uuid(cell<std::optional<std::string>>()),
      last_significant_message_at(cell<Instant>(created_at)),
      last_audio_sent_at(cell<std::optional<Instant>>()),
      consultation_id(cell<std::optional<std::uint32_t>>()),
      transcript_entries(cell<std::vector<TranscriptEntry>>()),
      transcript_audio_uuid(cell<std::optional<std::string>>()),
      accumulated_text(cell<std::string>()),
      dictated_letter(cell<std::string>()),
      last_press_button_activity_at(cell<std::optional<Instant>>()),
      user_uuid(cell<std::optional<std::string>>()),
      consultation_metadata(cell<std::optional<nlohmann::ordered_json>>()),
      current_take_wav(cell<std::optional<TakeWav>>()),
      audio_retention_enabled(cell<std::optional<bool>>()),
      pending_take_uploads(std::make_shared<runtime::AsyncMutex>()),
      take_being_sent(std::make_shared<TakeBeingSent>()),
      consultation_creation_lock(std::make_shared<runtime::AsyncMutex>()),
      abandoned_creation(cell<std::optional<AbandonedCreation>>()),
      press_button_save_lock(std::make_shared<runtime::AsyncMutex>()),
      record_writes(std::make_shared<RecordWrites>()),
      press_button_chunks_recorded(counter()) {}

}  // namespace tevra::types
