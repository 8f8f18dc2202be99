#include "transcription/chunk_recording.hpp"

#include <fmt/core.h>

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
#include "transcription/consultation.hpp"

namespace tevra::transcription {

Json transcript_entry_to_value(const types::TranscriptEntry& entry) { return types::json::to_value(entry); }

Json build_autosave_body(const std::vector<types::TranscriptEntry>& entries,
                         const std::optional<std::string>& audio_uuid) {
  Json body = Json::object();
  if (!entries.empty()) {
    Json transcript = Json::array();
    std::string letter;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      transcript.push_back(transcript_entry_to_value(entries[i]));
      if (i) letter += ' ';
      letter += entries[i].content;
    }
    body["Consultation_transcript"] = std::move(transcript);
    body["Dictated_letter"] = std::move(letter);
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

// One attempt of the record update of chunk number `chunk`. It waits for a save in flight, then
// writes what is pending into the record open at that moment: a record the save completed is
// closed by then, so what arrived during the save goes to the next one, and a record whose save
// failed is still open and gets it. A save that comes meanwhile cancels the request.
// Done also when the update is dropped (a later chunk or a save takes over); refused when the back
// end refused it for good (the next chunk or save sends the transcript).
runtime::Task<PassOutcome> update_record_once(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                                              std::uint64_t chunk, std::string& failure) {
  auto turn = co_await take_record_turn(*state, app::clock_of(app), types::RecordWriter::chunk_update, chunk);
  if (!turn.may_write()) co_return PassOutcome::done;
  // A later chunk's update follows and sends the whole transcript.
  if (state->press_button_chunks_recorded->load() != chunk) co_return PassOutcome::done;
  const auto entries = co_await copy_of(state->transcript_entries);
  // Nothing left: the chunk went with a save.
  if (entries.empty()) co_return PassOutcome::done;
  auto consultation_id = co_await copy_of(state->consultation_id);
  if (!consultation_id) {
    const auto user = co_await copy_of(state->user_uuid);
    // Without a known user the chunk stays local; the next one tries again.
    if (!user) co_return PassOutcome::done;
    consultation_id = co_await create_press_button_consultation(app, state->consultation_id, *user, turn.stop());
    if (turn.overtaken()) co_return PassOutcome::done;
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
  if (sent) {
    // A completed record keeps its letter: the transcript goes with the next save.
    if (!open_record_update_applied(*sent))
      core::append_debug_log(fmt::format(
          "[PRESS_BTN] Autosave : consultation {} déjà terminée, transcription gardée pour la prochaine sauvegarde",
          *consultation_id));
    co_return PassOutcome::done;
  }
  failure = std::move(sent.error().text);
  co_return directus::pass_outcome(sent.error());
}

// The record update of chunk number `chunk`, beside the reader. Each update holds the whole
// transcript, so a failed one is tried again (a few times, further and further apart) only while
// no later chunk or save has taken over.
runtime::Task<void> autosave_chunk(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                                   std::uint64_t chunk) {
  std::size_t attempts = 0;
  std::string failure;
  std::function<runtime::Task<PassOutcome>()> pass = [&]() -> runtime::Task<PassOutcome> {
    ++attempts;
    failure.clear();
    co_return co_await update_record_once(app, state, chunk, failure);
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

void resend_last_chunk(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state) {
  const auto chunk = state->press_button_chunks_recorded->load();
  if (chunk == 0) return;
  app::runtime_of(app).spawn(autosave_chunk(std::move(app), std::move(state), chunk));
}

runtime::Task<void> record_press_button_chunk(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                                              std::string working_text) {
  auto& clock = app::clock_of(app);
  std::uint64_t chunk = 0;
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
  }
  // The reader goes on reading while the back end answers.
  app::runtime_of(app).spawn(autosave_chunk(std::move(app), std::move(state), chunk));
}

}  // namespace tevra::transcription
