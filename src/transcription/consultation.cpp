#include "transcription/consultation.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "core/local_time.hpp"
#include "runtime/task.hpp"
#include "runtime/time_limit.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "directus/crud_directus.hpp"
#include "net/http_client.hpp"
#include "platform/shell/shell.hpp"
#include "transcription/audio_retention.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transcription {

namespace {

constexpr std::string_view kCreatedWithoutId = "Consultation créée mais id introuvable dans la réponse";

// A record id that `consultation_id` can hold: a non-negative JSON integer within 32 bits.
// A larger id could not be written back into the record's path, so it counts as no id.
std::optional<std::uint32_t> usable_id(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto id = value.get<std::uint64_t>();
    if (id <= UINT32_MAX) return static_cast<std::uint32_t>(id);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto id = value.get<std::int64_t>();
    if (id >= 0 && id <= UINT32_MAX) return static_cast<std::uint32_t>(id);
  }
  return std::nullopt;
}

// The id of a creation reply: a top-level "id" when it is an integer (0 counts as none and ends
// the search), else "data"."id" under the same rule.
std::optional<std::uint32_t> created_id(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  if (auto top = reply.find("id"); top != reply.end() && top->is_number_integer()) {
    auto id = usable_id(*top);
    return id == 0u ? std::nullopt : id;
  }
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return std::nullopt;
  auto inner = data->find("id");
  if (inner == data->end()) return std::nullopt;
  auto id = usable_id(*inner);
  return id == 0u ? std::nullopt : id;
}

std::optional<Json> specialty_of(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->empty()) return std::nullopt;
  const Json& first = data->front();
  if (!first.is_object()) return std::nullopt;
  auto specialty = first.find("Specialty");
  if (specialty == first.end()) return std::nullopt;
  return directus_relation_id(*specialty);
}

std::string encoded_query_value(std::string_view value) {
  return net::encode_path_segment(value);
}

// The record a creation abandoned after it left may have made: taken, rather than left as an
// empty draft in the physician's list beside a second one. Only when the metadata is still what
// that creation carried; the search's failure leaves it (a new record is made).
runtime::Task<std::optional<std::uint32_t>> abandoned_record(platform::shell::AppHandle app, types::AppState& state,
                                                            const std::string& metadata, std::uint64_t generation,
                                                            std::optional<runtime::CancelSignal> stop) {
  std::optional<types::AbandonedCreation> abandoned;
  {
    auto held = co_await state.abandoned_creation->lock();
    abandoned = std::exchange(*held, std::nullopt);
  }
  // Another patient's draft is never taken, however alike their metadata.
  if (!abandoned || abandoned->metadata != metadata || abandoned->consultation_generation != generation)
    co_return std::nullopt;
  auto found = co_await directus::_get_data_directus_(
      app,
      fmt::format("/items/Consultations?filter[Start_time][_eq]={}&filter[user_created][_eq]=$CURRENT_USER"
                  "&filter[Status][_eq]=draft&fields=id&limit=1",
                  encoded_query_value(abandoned->start_time)),
      std::nullopt, std::move(stop));
  if (!found || !found->is_object()) co_return std::nullopt;
  const auto data = found->find("data");
  if (data == found->end() || !data->is_array() || data->empty() || !data->front().is_object()) co_return std::nullopt;
  const auto id = data->front().find("id");
  if (id == data->front().end()) co_return std::nullopt;
  auto usable = usable_id(*id);
  if (usable == 0u) co_return std::nullopt;
  if (usable)
    core::append_debug_log(fmt::format("[PRESS_BTN] Consultation {} reprise : sa création avait été interrompue", *usable));
  co_return usable;
}

}  // namespace

std::optional<Json> directus_relation_id(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (types::trim_unicode_whitespace(text).empty()) return std::nullopt;
    return value;
  }
  if (value.is_object()) {
    auto id = value.find("id");
    if (id == value.end() || id->is_null()) return std::nullopt;
    return *id;
  }
  return std::nullopt;
}

Json build_press_button_consultation_body(std::string_view user_uuid, std::string_view start_time,
                                          const std::optional<Json>& specialty, const std::optional<Json>& metadata) {
  Json body = Json::object();
  body["Status"] = "draft";
  body["User_id"] = user_uuid;
  body["user_created"] = user_uuid;
  body["Device_consultation"] = "Luvex_app";
  body["Consultation_type"] = "At the office";
  body["Ambient_mode"] = false;
  body["isTevraDictation"] = true;
  body["Label_event"] = Json::array({"Dictée"});
  body["Start_time"] = start_time;
  if (specialty) body["Medical_specialty"] = *specialty;
  if (metadata && metadata->is_object()) {
    // An ordered object keeps a replaced key in its place and appends a new one.
    for (const auto& [key, value] : metadata->items()) body[key] = value;
  }
  return body;
}

std::string consultation_record_path(std::uint32_t id) { return fmt::format("/items/Consultations/{}", id); }

Json open_record_update(std::uint32_t id, Json fields) {
  // A status that metadata cleared counts as open: "_neq" alone does not match a null.
  const Json open = {{"_or", Json::array({{{"Status", {{"_neq", "Completed"}}}}, {{"Status", {{"_null", true}}}}})}};
  // The owner condition keeps the match to the caller's own records: a filter that matched
  // another user's record would fail the whole request.
  Json filter = {{"_and", Json::array({{{"id", {{"_eq", id}}}}, {{"user_created", {{"_eq", "$CURRENT_USER"}}}}, open})}};
  Json body = Json::object();
  body["query"] = {{"filter", std::move(filter)}};
  body["data"] = std::move(fields);
  return body;
}

bool open_record_update_applied(const Json& reply) {
  if (!reply.is_object()) return true;
  const auto data = reply.find("data");
  return data == reply.end() || !data->is_array() || !data->empty();
}

RecordTurn::RecordTurn(std::shared_ptr<types::RecordWrites> writes, runtime::AsyncMutex::Guard guard)
    : writes_(std::move(writes)), guard_(std::move(guard)) {}

RecordTurn::RecordTurn(RecordTurn&& other) noexcept
    : writes_(std::exchange(other.writes_, nullptr)),
      guard_(std::exchange(other.guard_, std::nullopt)),
      overtaken_(other.overtaken_),
      number_(other.number_),
      may_write_(other.may_write_),
      cancelled_a_write_(other.cancelled_a_write_),
      superseded_before_(other.superseded_before_),
      superseded_to_(other.superseded_to_) {}

RecordTurn::~RecordTurn() { end(); }

void RecordTurn::end_without_writing() {
  if (writes_ && superseded_to_ != 0) {
    std::lock_guard lock(writes_->mutex);
    if (writes_->superseded_through == superseded_to_) writes_->superseded_through = superseded_before_;
  }
  end();
}

void RecordTurn::end() {
  if (!writes_ || !guard_) return;
  {
    std::lock_guard lock(writes_->mutex);
    if (writes_->turns == number_) writes_->in_flight.reset();
  }
  guard_.reset();
}

runtime::Task<RecordTurn> take_record_turn(types::AppState& state, runtime::Clock& clock, types::RecordWriter writer,
                                           std::uint64_t chunk) {
  using types::RecordWriter;
  auto writes = state.record_writes;
  auto& lock = *state.press_button_save_lock;
  const bool save = writer != RecordWriter::chunk_update;
  // Counts this save as waiting until it has its turn, even when its task is dropped meanwhile.
  struct Waiting {
    types::RecordWrites* writes = nullptr;
    void end() {
      if (!writes) return;
      std::lock_guard held(writes->mutex);
      --std::exchange(writes, nullptr)->saves_waiting;
    }
    ~Waiting() { end(); }
  } waiting;
  std::uint64_t superseded_before = 0, superseded_to = 0;
  if (save) {
    std::lock_guard held(writes->mutex);
    superseded_before = writes->superseded_through;
    writes->superseded_through = std::max(writes->superseded_through, state.press_button_chunks_recorded->load());
    superseded_to = writes->superseded_through;
    ++writes->saves_waiting;
    waiting.writes = writes.get();
  }
  std::optional<runtime::AsyncMutex::Guard> guard = lock.try_lock();
  bool cancelled_a_write = false;
  if (save && !guard) {
    // The write in flight is most often answered at once; cancelled later, a request already on
    // its way could reach the server after this writer's own.
    auto waited = co_await runtime::with_time_limit(clock, kOvertakeGrace, lock.lock());
    if (waited) guard.emplace(std::move(*waited));
    if (!guard) {
      std::lock_guard held(writes->mutex);
      const bool overtaken =
          writes->in_flight_writer == RecordWriter::chunk_update || writer == RecordWriter::close_save;
      if (writes->in_flight && overtaken) {
        writes->in_flight->cancel();
        cancelled_a_write = true;
      }
    }
  }
  if (!guard) guard.emplace(co_await lock.lock());
  RecordTurn turn(writes, std::move(*guard));
  turn.cancelled_a_write_ = cancelled_a_write;
  turn.superseded_before_ = superseded_before;
  turn.superseded_to_ = superseded_to;
  {
    std::lock_guard held(writes->mutex);
    turn.number_ = ++writes->turns;
    writes->in_flight = turn.overtaken_;
    writes->in_flight_writer = writer;
    if (!save && (chunk <= writes->superseded_through || writes->saves_waiting > 0)) turn.may_write_ = false;
  }
  waiting.end();
  // Read after the registration: a close that began before it is seen here, one that begins
  // after it cancels this turn.
  if (writer != RecordWriter::close_save && state.press_button_closed.load()) turn.may_write_ = false;
  co_return turn;
}

runtime::Task<std::optional<std::uint32_t>> create_press_button_consultation(
    platform::shell::AppHandle app, types::Cell<std::optional<std::uint32_t>> consultation_id,
    std::string user_uuid, std::optional<runtime::CancelSignal> stop, std::optional<std::uint64_t> generation) {
  auto& state = app.state<types::AppState>();
  // The consultation moves on only while `consultation_id` is held: read under that lock, the
  // answer is the cell's own.
  auto ended = [&] { return generation && state.consultation_generation->load() != *generation; };
  const std::uint64_t consultation = generation.value_or(state.consultation_generation->load());
  // One creation at a time; whoever waited finds the record the previous one made.
  auto creating = co_await state.consultation_creation_lock->lock();
  {
    auto held = co_await consultation_id->lock();
    if (ended()) co_return std::nullopt;
    if (*held) co_return **held;
  }
  std::optional<Json> metadata;
  {
    auto held = co_await state.consultation_metadata->lock();
    metadata = *held;
  }
  auto text_of = [](const std::optional<Json>& m) {
    return m ? m->dump(-1, ' ', false, Json::error_handler_t::replace) : std::string();
  };
  // Stores the id for the consultation it was made for; false when that one has ended.
  auto remember = [&](std::uint32_t id) -> runtime::Task<bool> {
    {
      auto held = co_await consultation_id->lock();
      if (ended()) {
        core::append_debug_log(fmt::format(
            "[PRESS_BTN] Consultation {} créée pour une consultation terminée entre-temps : la suivante ne l'utilise pas", id));
        co_return false;
      }
      *held = id;
    }
    // The take being recorded belongs to this record.
    co_await note_take_record(state, id, user_uuid, consultation);
    co_return true;
  };
  if (const auto taken = co_await abandoned_record(app, state, text_of(metadata), consultation, stop)) {
    if (!co_await remember(*taken)) co_return std::nullopt;
    co_return *taken;
  }
  const auto start_time = core::format_rfc3339_utc(app::clock_of(app).system_now());

  std::optional<Json> specialty;
  auto settings = co_await directus::_get_data_directus_(
      app,
      fmt::format("/items/User_settings?filter[User_id][_eq]={}&fields=Specialty&limit=1",
                  encoded_query_value(user_uuid)),
      std::nullopt, stop);
  if (settings) {
    specialty = specialty_of(*settings);
  } else {
    const auto line = fmt::format("[PRESS_BTN] Spécialité utilisateur illisible: {}", settings.error());
    core::print_and_debug_log(line, core::Console::err);
  }

  {
    auto held = co_await state.consultation_metadata->lock();
    metadata = *held;
  }
  const std::string metadata_text = text_of(metadata);
  // The metadata may already be the next patient's: no record is made for an ended consultation.
  if (ended()) co_return std::nullopt;
  auto body = build_press_button_consultation_body(user_uuid, start_time, specialty, metadata);
  auto reply = co_await directus::create_item_checked(app, "/items/Consultations", std::move(body), stop);
  std::string failure;
  if (!reply) {
    // Without an answer the back end may have made the record: the next creation looks for it.
    if (reply.error().status == 0) {
      auto held = co_await state.abandoned_creation->lock();
      *held = types::AbandonedCreation{start_time, metadata_text, consultation};
    }
    failure = std::move(reply.error().text);
  } else if (auto id = created_id(*reply)) {
    vocabulary::print_stdout_line(fmt::format("[PRESS_BTN] Consultation créée, id={}", *id));
    if (!co_await remember(*id)) co_return std::nullopt;
    co_return *id;
  } else {
    const auto line = fmt::format("[PRESS_BTN] create_press_button_consultation: id introuvable dans la réponse: {}",
                                  reply->dump());
    core::print_and_debug_log(line, core::Console::err);
    failure = kCreatedWithoutId;
  }
  core::append_debug_log(fmt::format("[PRESS_BTN] creation consultation impossible: {}", failure));
  co_return std::nullopt;
}

}  // namespace tevra::transcription
