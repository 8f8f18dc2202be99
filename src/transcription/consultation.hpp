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
runtime::Task<std::optional<std::uint32_t>> create_press_button_consultation(
    platform::shell::AppHandle app, types::Cell<std::optional<std::uint32_t>> consultation_id,
    std::string user_uuid, std::optional<runtime::CancelSignal> stop = std::nullopt);

// The endpoint of one consultation record: "/items/Consultations/<id>".
std::string consultation_record_path(std::uint32_t id);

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
  // Lets the next writer have the record.
  void end();

 private:
  friend runtime::Task<RecordTurn> take_record_turn(types::AppState& state, runtime::Clock& clock,
                                                    types::RecordWriter writer, std::uint64_t chunk);
  RecordTurn(std::shared_ptr<types::RecordWrites> writes, runtime::AsyncMutex::Guard guard);

  std::shared_ptr<types::RecordWrites> writes_;
  std::optional<runtime::AsyncMutex::Guard> guard_;
  runtime::CancelSignal overtaken_;
  std::uint64_t number_ = 0;
  bool may_write_ = true;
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
