#pragma once
// The shared state of the dictation session. Every member but the last is a shared handle, so a
// task can keep one member alive on its own; each guards its value with an asynchronous lock or
// is an atomic. A task that holds several locks takes them in one order, first to last: the
// opening's lock; the record writers' locks; the socket's writer, then the link's flags; the take,
// the ring and what it was acknowledged; the session's instants; the consultation's cells
// (`transcript_entries` before `dictated_letter` before `last_press_button_activity_at`); the
// take's WAV. Each lock's rank is in transcription_types.cpp, and debug builds check the order
// (runtime/async_mutex.hpp).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/system/system.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/cancel.hpp"
#include "runtime/clock.hpp"
#include "types/audio_frames.hpp"
#include "types/json/record.hpp"
#include "types/transcription_records.hpp"

namespace tevra::net {
// The sending half of the transcription socket (owned by the socket code).
class WsWriter;
}  // namespace tevra::net

namespace tevra::types {

// One spoken chunk of the consultation transcript.
struct TranscriptEntry {
  std::string subject;
  std::string date;
  std::string content;
  bool operator==(const TranscriptEntry&) const = default;
  static constexpr auto json_record() {
    return json::record("TranscriptEntry", json::member("subject", &TranscriptEntry::subject),
                        json::member("date", &TranscriptEntry::date),
                        json::member("content", &TranscriptEntry::content));
  }
};

// Who writes the consultation record: a recorded chunk's update, a save (on demand or idle), or
// the save on close.
enum class RecordWriter { chunk_update, save, close_save };

// The write of the consultation record that holds `AppState::press_button_save_lock`, so that a
// save can overtake it: a save cancels a chunk update in flight (its text goes with the save),
// and the close cancels any write in flight. Guarded by `mutex`.
struct RecordWrites {
  std::mutex mutex;
  std::optional<runtime::CancelSignal> in_flight;
  RecordWriter in_flight_writer = RecordWriter::chunk_update;
  std::uint64_t turns = 0;  // numbers the holders, so that a holder clears only its own entry
  // Chunk updates up to this chunk number are superseded by a save that carries their text, and
  // so is any that comes while a save waits for its turn.
  std::uint64_t superseded_through = 0;
  std::size_t saves_waiting = 0;
  // What the last chunk update that the server applied gave the record: the record and the
  // transcript it holds from this device. A later update that matches nothing finds the record
  // completed or deleted elsewhere; what the record already had is not sent again elsewhere.
  std::optional<std::uint32_t> applied_record;
  std::vector<TranscriptEntry> applied_entries;
};

// The WAV file of the current take while it is being written.
struct TakeWav {
  std::filesystem::path path;
  platform::system::WriteFile file;
  std::uint64_t data_bytes = 0;  // audio bytes written after the header
  // The record the take's audio belongs to, once known; the note beside the file says it too, so
  // that a take cut by a crash still reaches its record.
  std::optional<std::uint32_t> consultation_id;
  // The physician (the signed-in user's id) whose record that is, known with the record.
  std::optional<std::string> owner;
  // Whether that note exists (it could not be written when false).
  bool noted = false;
  // The consultation (`AppState::consultation_generation`) the take was opened in: only that
  // consultation's save hands it over.
  std::uint64_t consultation_generation = 0;
};

// A creation of the consultation record that left without an answer (cancelled, or its answer
// lost): the back end may have made the record. Its "Start_time" finds it; the metadata it
// carried (as JSON text) tells whether it still fits.
struct AbandonedCreation {
  std::string start_time;
  std::string metadata;
  std::uint64_t consultation_generation = 0;  // only that consultation takes the record
};

// The kept take whose upload is under way: the bound on kept takes never gives it up.
struct TakeBeingSent {
  std::mutex mutex;
  std::filesystem::path wav;
};

template <class T>
using Cell = std::shared_ptr<runtime::Locked<T>>;
using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
using Instant = runtime::Clock::steady_time;

struct AppState {
  // `created_at` is the instant of creation (the clock's now).
  explicit AppState(Instant created_at);

  Cell<std::optional<std::shared_ptr<net::WsWriter>>> ws_writer;
  Cell<bool> ws_closing;
  Cell<bool> ws_connected;
  Counter ws_generation;
  // The newest connection whose end the front end was told of ("ws-closed"): each is told once,
  // by the first task that sees the end (see `claim_link_end`).
  Counter ws_end_reported;
  Cell<std::uint64_t> ws_active_generation;
  std::shared_ptr<runtime::AsyncMutex> ws_open_lock;
  Cell<std::vector<VocalCommandAttributes>> vocal_commands_cache;
  Cell<TakeBuffer> take_buffer;
  Cell<bool> take_in_progress;
  // On from the start of a take to its stop: the microphone records. Unlike `take_in_progress`
  // (buffering before the socket is up, which every replay ends), a reconnection leaves it on.
  Cell<bool> microphone_recording;
  Cell<AudioRing> audio_ring;
  Counter audio_sample_offset;
  Cell<std::optional<std::uint64_t>> last_acked_offset;
  Cell<std::optional<std::string>> ring_session_uuid;
  Cell<Instant> last_significant_message_at;
  Cell<std::optional<Instant>> last_audio_sent_at;
  Cell<std::optional<std::uint32_t>> consultation_id;
  // The consultation under way, numbered: whatever ends it without a save (a reset, a sign-in,
  // a logout, another physician) moves it on, holding `consultation_id` and `transcript_entries`,
  // so that either lock held gives a stable value. A step started for one consultation (a
  // creation, a chunk's update, a save, a take's hand-over) commits to the cells only while it is
  // still the current one.
  Counter consultation_generation;
  Cell<std::vector<TranscriptEntry>> transcript_entries;
  Cell<std::optional<std::string>> transcript_audio_uuid;
  Cell<std::string> accumulated_text;
  Cell<std::string> dictated_letter;
  Cell<std::optional<Instant>> last_press_button_activity_at;
  Cell<std::optional<std::string>> user_uuid;
  Cell<std::optional<nlohmann::ordered_json>> consultation_metadata;
  Cell<std::optional<TakeWav>> current_take_wav;
  Cell<std::optional<bool>> audio_retention_enabled;
  // Held by the pass that uploads the takes kept on disk, so that no take goes up twice.
  std::shared_ptr<runtime::AsyncMutex> pending_take_uploads;
  // Set while a later pass over the takes kept on disk is scheduled.
  std::atomic<bool> pending_take_retry_scheduled{false};
  std::shared_ptr<TakeBeingSent> take_being_sent;
  // Set while a pass over the letters kept on disk is scheduled.
  std::atomic<bool> kept_letter_retry_scheduled{false};
  // Held for the whole creation of the press-button consultation record, so that two writers
  // that find no record never both create one.
  std::shared_ptr<runtime::AsyncMutex> consultation_creation_lock;
  Cell<std::optional<AbandonedCreation>> abandoned_creation;
  // Held by each press-button save (on demand, idle, at close) and by each chunk's record
  // update for its whole run: no two writes of the consultation record are in flight at once,
  // so an update never lands on a record a save completed, and no save clears what another is
  // sending. A save does not wait for a chunk update's request: it cancels it (`record_writes`).
  // Taken before the consultation's cells (`LockOrder`).
  std::shared_ptr<runtime::AsyncMutex> press_button_save_lock;
  std::shared_ptr<RecordWrites> record_writes;
  // Chunks recorded so far: the last chunk's update sends the whole transcript, so an earlier
  // one still waiting is dropped.
  Counter press_button_chunks_recorded;
  // Set by the save on close: from then on chunk updates are not sent (the program is ending,
  // and the record the close completed must keep its letter).
  std::atomic<bool> press_button_closed{false};
  // Set once, by compare-and-exchange, by whoever starts the idle saver.
  std::atomic<bool> idle_saver_started{false};

  // True for exactly one caller: the one that may start the idle saver.
  bool claim_idle_saver() {
    bool expected = false;
    return idle_saver_started.compare_exchange_strong(expected, true);
  }
};

}  // namespace tevra::types
