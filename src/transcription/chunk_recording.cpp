#include "transcription/chunk_recording.hpp"

#include <fmt/core.h>

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "vocabulary/console.hpp"
#include "core/local_time.hpp"
#include "directus/crud_directus.hpp"
#include "platform/shell/shell.hpp"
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

runtime::Task<void> record_press_button_chunk(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                                              std::string working_text) {
  auto& clock = app::clock_of(app);
  std::vector<types::TranscriptEntry> entries;
  std::optional<std::uint32_t> consultation_id;
  std::optional<std::string> audio_uuid;
  {
    auto list = co_await state->transcript_entries->lock();
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.system_now());
    list->push_back(types::TranscriptEntry{std::string(kDoctorSubject), core::format_rfc3339_utc(now), working_text});
    entries = *list;
    {
      auto id = co_await state->consultation_id->lock();
      consultation_id = *id;
    }
    auto uuid = co_await state->transcript_audio_uuid->lock();
    audio_uuid = *uuid;
  }
  {
    auto letter = co_await state->dictated_letter->lock();
    if (!letter->empty()) *letter += ' ';
    *letter += working_text;
    auto activity = co_await state->last_press_button_activity_at->lock();
    *activity = clock.now();
  }

  if (!consultation_id) {
    std::optional<std::string> user;
    {
      auto cell = co_await state->user_uuid->lock();
      user = *cell;
    }
    // Without a known user the chunk stays local; the next one tries again.
    if (!user) co_return;
    consultation_id = co_await create_press_button_consultation(app, state->consultation_id, *user);
    if (!consultation_id) co_return;
  }

  Json body = build_autosave_body(entries, audio_uuid);
  if (body.empty()) co_return;
  core::print_stdout_line(
      fmt::format("[PRESS_BTN] Autosave → consultation {} ({} segments)", *consultation_id, entries.size()));
  // One update per chunk, each with the whole transcript: a failed one is made good by the next.
  (void)co_await directus::_update_data_directus_(app, fmt::format("/items/Consultations/{}", *consultation_id),
                                                  std::move(body));
}

}  // namespace tevra::transcription
