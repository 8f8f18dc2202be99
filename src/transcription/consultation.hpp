#pragma once
// The press-button consultation's record in the content back end ("Consultations"), created the
// first time something has to be written into it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/json.hpp"
#include "runtime/clock.hpp"
#include "runtime/task_fwd.hpp"
#include "types/transcription_types.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

// The record id held in `consultation_id`, or a new record made with the user's specialty and
// the stored metadata. Nothing (after logging why) when no id could be obtained; the cell is
// then unchanged. Single-flight: callers that find no record wait for one creation and share
// its id, so one consultation never gets two records. `stop` abandons the creation's requests.
// With `generation`, the id is for that consultation only: once it has ended, no id is given and
// the cell is left to the next one (a record made meanwhile stays the ended consultation's).
runtime::Task<std::optional<std::uint32_t>> create_press_button_consultation(
    platform::shell::AppHandle app, types::Cell<std::optional<std::uint32_t>> consultation_id,
    std::string user_uuid, std::optional<runtime::CancelSignal> stop = std::nullopt,
    std::optional<std::uint64_t> generation = std::nullopt);

// The endpoint of one consultation record: "/items/Consultations/<id>".
std::string consultation_record_path(std::uint32_t id);

// A chunk's update of record `id` never applies to a completed record: the server checks the
// record's status in the same request (a PATCH of the collection, filtered on the record's id,
// its owner and a status other than "Completed", with `fields` as its data). A save's letter
// update, which completes the record, is sent to the record itself and is never held back.
inline constexpr std::string_view kConsultationsPath = "/items/Consultations";
Json open_record_update(std::uint32_t id, Json fields);
// Whether the server applied such an update: it answers the records it changed, none when the
// record was complete (or is not the caller's).
bool open_record_update_applied(const Json& reply);

// One write of the consultation record at a time (`AppState::press_button_save_lock`), and a save
// never waits long for another writer's request: a save supersedes the chunk updates still
// waiting (its body carries their text) and gives the one in flight kOvertakeGrace to end before
// it cancels it; the close does the same with whatever write is in flight, and once it has begun
// no other write starts.
inline constexpr std::chrono::milliseconds kOvertakeGrace{1'000};
class RecordTurn {
 public:
  RecordTurn(RecordTurn&& other) noexcept;
  RecordTurn& operator=(RecordTurn&&) = delete;
  ~RecordTurn();

  // False when the writer must not write: the close has begun (for any writer but the close),
  // or a save has superseded this chunk update.
  bool may_write() const { return may_write_; }
  // Cancelled when another writer overtakes this one: each request of the turn is given it, and
  // ends at once (no byte of it goes out after) when it fires.
  const runtime::CancelSignal& stop() const { return overtaken_; }
  bool overtaken() const { return overtaken_.is_cancelled(); }
  // Whether this writer cancelled another's request in flight: that request may still reach the
  // server after this writer's own.
  bool cancelled_a_write() const { return cancelled_a_write_; }
  // Lets the next writer have the record.
  void end();
  // A save that ends without writing gives back the chunk updates it superseded (unless a later
  // save superseded them too), then lets the next writer have the record.
  void end_without_writing();

 private:
  friend runtime::Task<RecordTurn> take_record_turn(types::AppState& state, runtime::Clock& clock,
                                                    types::RecordWriter writer, std::uint64_t chunk);
  RecordTurn(std::shared_ptr<types::RecordWrites> writes, runtime::AsyncMutex::Guard guard);

  std::shared_ptr<types::RecordWrites> writes_;
  std::optional<runtime::AsyncMutex::Guard> guard_;
  runtime::CancelSignal overtaken_;
  std::uint64_t number_ = 0;
  bool may_write_ = true;
  bool cancelled_a_write_ = false;
  // The superseded chunk number before and after this save raised it.
  std::uint64_t superseded_before_ = 0;
  std::uint64_t superseded_to_ = 0;
};

// Waits for the writer's turn on the record, after overtaking what it may overtake. `chunk` is the
// number of the chunk whose update this is (chunk updates only).
runtime::Task<RecordTurn> take_record_turn(types::AppState& state, runtime::Clock& clock, types::RecordWriter writer,
                                           std::uint64_t chunk = 0);

// The creation body: the fixed keys in their order, "Medical_specialty" when known, then the
// metadata's entries when it is an object (a key already there takes the metadata's value in
// its place; a new key is appended).
Json build_press_button_consultation_body(std::string_view user_uuid, std::string_view start_time,
                                          const std::optional<Json>& specialty, const std::optional<Json>& metadata);

// The usable value of a relation field: a string that is not blank (as it was), the "id" of an
// object unless absent or null; nothing otherwise.
std::optional<Json> directus_relation_id(const Json& value);

}  // namespace tevra::transcription
