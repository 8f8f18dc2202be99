#include "transcription/chunk_recording.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "core/logs.hpp"
#include "vocabulary/console.hpp"
#include "core/local_time.hpp"
#include "directus/crud_directus.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/retry.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/consultation.hpp"

namespace tevra::transcription {

Json transcript_entry_to_value(const types::TranscriptEntry& entry) { return types::json::to_value(entry); }

std::string joined_contents(const std::vector<types::TranscriptEntry>& entries) {
  std::string letter;
  for (const auto& entry : entries) {
    if (!letter.empty()) letter += ' ';
    letter += entry.content;
  }
  return letter;
}

Json build_autosave_body(const std::vector<types::TranscriptEntry>& entries,
                         const std::optional<std::string>& audio_uuid) {
  Json body = Json::object();
  if (!entries.empty()) {
    Json transcript = Json::array();
    for (const auto& entry : entries) transcript.push_back(transcript_entry_to_value(entry));
    body["Consultation_transcript"] = std::move(transcript);
    body["Dictated_letter"] = joined_contents(entries);
  }
  if (audio_uuid) body["Transcript_audio_UUID"] = Json::array({*audio_uuid});
  return body;
}

namespace {

template <class T>
runtime::Task<T> copy_of(const types::Cell<T>& cell) {
  auto access = co_await cell->lock();
  co_return *access;
}

using runtime::PassOutcome;
using Entries = std::vector<types::TranscriptEntry>;

// The record matched nothing: completed on another device or in the web application, or
// deleted. This device writes it no more; what the record already had from it is taken off the
// consultation (it is there, or the physician took it away), and the rest goes to a new record.
runtime::Task<void> let_go_of_record(types::AppState& state, std::uint32_t record, std::uint64_t generation) {
  Entries applied;
  {
    std::lock_guard held(state.record_writes->mutex);
    if (state.record_writes->applied_record == record) applied = state.record_writes->applied_entries;
  }
  {
    auto id = co_await state.consultation_id->lock();
    auto entries = co_await state.transcript_entries->lock();
    auto letter = co_await state.dictated_letter->lock();
    if (state.consultation_generation->load() != generation || *id != record) co_return;
    id->reset();
    remove_sent_entries(*entries, applied);
    if (!applied.empty()) remove_sent_letter(*letter, joined_contents(applied));
  }
  co_await forget_take_record(state, record, generation);
  core::append_debug_log(fmt::format(
      "[PRESS_BTN] Autosave : consultation {} terminée ou supprimée ailleurs, plus écrite d'ici : la suite va dans une "
      "nouvelle consultation",
      record));
}

// One attempt of the record update of chunk number `chunk`, recorded in consultation
// `generation`. It waits for a save in flight, then writes what is pending into the record open
// at that moment: a record the save completed is closed by then, so what arrived during the save
// goes to the next one, and a record whose save failed is still open and gets it. A save that
// comes meanwhile cancels the request; a consultation ended meanwhile drops it.
// Done also when the update is dropped (a later chunk, a save or the consultation's end takes
// over) and when the record matched nothing (`record_gone`: it was let go); refused when the back
// end refused it for good (the next chunk or save sends the transcript).
runtime::Task<PassOutcome> update_record_once(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                                              std::uint64_t chunk, std::uint64_t generation, std::string& failure,
                                              bool& record_gone) {
  auto turn = co_await take_record_turn(*state, app::clock_of(app), types::RecordWriter::chunk_update, chunk);
  if (!turn.may_write()) co_return PassOutcome::done;
  // A later chunk's update follows and sends the whole transcript.
  if (state->press_button_chunks_recorded->load() != chunk) co_return PassOutcome::done;
  auto ended = [&] { return state->consultation_generation->load() != generation; };
  // The record and the transcript of one consultation, read together.
  std::optional<std::uint32_t> consultation_id;
  Entries entries;
  {
    auto id = co_await state->consultation_id->lock();
    auto list = co_await state->transcript_entries->lock();
    if (ended()) co_return PassOutcome::done;
    consultation_id = *id;
    entries = *list;
  }
  // Nothing left: the chunk went with a save.
  if (entries.empty()) co_return PassOutcome::done;
  if (!consultation_id) {
    const auto user = co_await copy_of(state->user_uuid);
    // Without a known user the chunk stays local; the next one tries again.
    if (!user) co_return PassOutcome::done;
    consultation_id =
        co_await create_press_button_consultation(app, state->consultation_id, *user, turn.stop(), generation);
    if (turn.overtaken() || ended()) co_return PassOutcome::done;
    if (!consultation_id) {
      failure = "aucune consultation courante";
      co_return PassOutcome::waiting;
    }
  }
  const auto audio_uuid = co_await copy_of(state->transcript_audio_uuid);
  Json body = build_autosave_body(entries, audio_uuid);
  vocabulary::print_stdout_line(
      fmt::format("[PRESS_BTN] Autosave → consultation {} ({} segments)", *consultation_id, entries.size()));
  auto sent = co_await directus::update_item_checked(app, std::string(kConsultationsPath),
                                                     open_record_update(*consultation_id, std::move(body)), turn.stop());
  if (turn.overtaken()) co_return PassOutcome::done;
  if (!sent) {
    failure = std::move(sent.error().text);
    co_return directus::pass_outcome(sent.error());
  }
  if (!open_record_update_applied(*sent)) {
    co_await let_go_of_record(*state, *consultation_id, generation);
    record_gone = true;
    co_return PassOutcome::done;
  }
  std::lock_guard held(state->record_writes->mutex);
  state->record_writes->applied_record = *consultation_id;
  state->record_writes->applied_entries = std::move(entries);
  co_return PassOutcome::done;
}

// The record update of chunk number `chunk`, beside the reader. Each update holds the whole
// transcript, so a failed one is tried again (a few times, further and further apart) only while
// no later chunk or save has taken over. A record gone elsewhere is replaced by a new one at once,
// once per chunk.
runtime::Task<void> autosave_chunk(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                                   std::uint64_t chunk, std::uint64_t generation) {
  std::size_t attempts = 0;
  std::string failure;
  bool moved = false;
  std::function<runtime::Task<PassOutcome>()> pass = [&]() -> runtime::Task<PassOutcome> {
    ++attempts;
    failure.clear();
    bool gone = false;
    auto outcome = co_await update_record_once(app, state, chunk, generation, failure, gone);
    if (gone && !moved) {
      moved = true;
      outcome = co_await update_record_once(app, state, chunk, generation, failure, gone);
    }
    co_return outcome;
  };
  const auto outcome = co_await runtime::run_retry_series(app::clock_of(app), kChunkUpdateRetrySchedule,
                                                          runtime::RetryStart::now, std::move(pass));
  if (outcome == PassOutcome::done) co_return;
  core::append_debug_log(fmt::format(
      "[PRESS_BTN] Autosave : mise à jour de la consultation impossible après {} essais ({}) ; la prochaine "
      "dictée ou sauvegarde l'enverra",
      attempts, failure));
}
}  // namespace

void remove_sent_letter(std::string& letter, const std::string& sent) {
  if (letter == sent) {
    letter.clear();
  } else if (letter.starts_with(sent)) {
    std::string rest = letter.substr(sent.size());
    if (!sent.empty() && rest.starts_with(' ')) rest.erase(0, 1);
    letter = std::move(rest);
  }
}

void remove_sent_entries(std::vector<types::TranscriptEntry>& entries, const std::vector<types::TranscriptEntry>& sent) {
  if (entries.size() >= sent.size() && std::equal(sent.begin(), sent.end(), entries.begin()))
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(sent.size()));
}

void resend_last_chunk(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state) {
  const auto chunk = state->press_button_chunks_recorded->load();
  if (chunk == 0) return;
  const auto generation = state->consultation_generation->load();
  app::runtime_of(app).spawn(autosave_chunk(std::move(app), std::move(state), chunk, generation));
}

runtime::Task<void> record_press_button_chunk(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                                              std::string working_text) {
  auto& clock = app::clock_of(app);
  std::uint64_t chunk = 0;
  std::uint64_t generation = 0;
  {
    // The entry and the letter change together, so a save's copy holds the chunk whole or not at all.
    auto list = co_await state->transcript_entries->lock();
    auto letter = co_await state->dictated_letter->lock();
    auto activity = co_await state->last_press_button_activity_at->lock();
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.system_now());
    list->push_back(types::TranscriptEntry{std::string(kDoctorSubject), core::format_rfc3339_utc(now), working_text});
    if (!letter->empty()) *letter += ' ';
    *letter += working_text;
    *activity = clock.now();
    chunk = state->press_button_chunks_recorded->fetch_add(1) + 1;
    // Stable while the transcript is held: the chunk belongs to this consultation.
    generation = state->consultation_generation->load();
  }
  // The reader goes on reading while the back end answers.
  app::runtime_of(app).spawn(autosave_chunk(std::move(app), std::move(state), chunk, generation));
}

}  // namespace tevra::transcription
