#include "transcription/press_button.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "runtime/task.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "directus/crud_directus.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/runtime.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/consultation.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

namespace {

template <class T, class V>
runtime::Task<void> store(types::Cell<T>& cell, V value) {
  auto access = co_await cell->lock();
  *access = std::move(value);
}

}  // namespace

runtime::Task<void> reset_press_button_state(AppHandle app) {
  auto& state = app.state<types::AppState>();
  vocabulary::print_stdout_line("[PRESS_BTN] reset_press_button_state appelé — nettoyage complet");
  // The take belongs to the consultation that ends here: the next patient's audio goes into a
  // take of its own.
  const auto owner = *co_await state.user_uuid->lock();
  co_await close_consultation_take(app, "consultation réinitialisée avant son enregistrement", owner);
  co_await store(state.accumulated_text, std::string());
  co_await store(state.dictated_letter, std::string());
  co_await store(state.last_press_button_activity_at, std::optional<types::Instant>());
  co_await store(state.transcript_entries, std::vector<types::TranscriptEntry>());
  co_await store(state.transcript_audio_uuid, std::optional<std::string>());
  co_await store(state.consultation_id, std::optional<std::uint32_t>());
  co_await store(state.consultation_metadata, std::optional<Json>());
  vocabulary::print_stdout_line("[PRESS_BTN] reset_press_button_state terminé");
  app.emit(std::string(kConsultationCompletedEvent), nullptr);
}

namespace {
runtime::Task<void> end_take_of_physician(AppHandle app, std::string why) {
  auto& state = app.state<types::AppState>();
  // The physician of the consultation that ends: the one whose id the sessions were set up with.
  const auto owner = *co_await state.user_uuid->lock();
  co_await close_consultation_take(app, std::move(why), owner);
  // The next physician's own setting decides whether takes are kept.
  co_await store(state.audio_retention_enabled, std::optional<bool>());
}
}  // namespace

void watch_sign_in_changes(AppHandle app) {
  if (!app.try_state<types::AppState>()) return;
  const std::pair<const char*, const char*> changes[] = {
      {"auth-complete", "nouvelle connexion avant l'enregistrement de la consultation"},
      {"logout-complete", "déconnexion avant l'enregistrement de la consultation"},
  };
  for (const auto& [event, why] : changes) {
    // Called on the emitting thread (the main thread): the take is closed on the runtime.
    app.listen(event, [app, why = std::string(why)](const platform::shell::EmittedEvent&) {
      app::runtime_of(app).spawn(end_take_of_physician(app, why));
    });
  }
}

runtime::Task<std::string> get_press_button_accumulated_text(AppHandle app) {
  auto& state = app.state<types::AppState>();
  auto text = co_await state.accumulated_text->lock();
  co_return *text;
}

runtime::Task<void> clear_press_button_accumulated_text(AppHandle app) {
  auto& state = app.state<types::AppState>();
  co_await store(state.accumulated_text, std::string());
  co_await store(state.dictated_letter, std::string());
  co_await store(state.last_press_button_activity_at, std::optional<types::Instant>());
}

runtime::Task<void> update_press_button_dictated_letter_buffer(AppHandle app, std::string text) {
  auto& state = app.state<types::AppState>();
  co_await store(state.dictated_letter, std::move(text));
  const auto now = app::clock_of(app).now();
  co_await store(state.last_press_button_activity_at, std::optional<types::Instant>(now));
}

runtime::Task<Result<void>> set_press_button_consultation_metadata(AppHandle app, Json metadata) {
  auto& state = app.state<types::AppState>();
  co_await store(state.consultation_metadata, std::optional<Json>(metadata));
  std::optional<std::uint32_t> id;
  {
    auto held = co_await state.consultation_id->lock();
    id = *held;
  }
  if (!id) {
    core::append_debug_log("[PRESS_BTN] Informations de dictée mémorisées (consultation pas encore créée).");
    co_return Result<void>{};
  }
  auto written =
      co_await directus::_update_data_directus_(app, consultation_record_path(*id), std::move(metadata));
  if (!written) {
    core::append_debug_log(fmt::format("[PRESS_BTN] Erreur écriture des informations de dictée ({}): {}", *id,
                                       written.error()));
    co_return std::unexpected(std::move(written.error()));
  }
  core::append_debug_log(fmt::format("[PRESS_BTN] Informations de dictée écrites dans la consultation {}", *id));
  co_return Result<void>{};
}

runtime::Task<void> clear_accumulated_text_on_new_take(types::AppState& state) {
  auto text = co_await state.accumulated_text->lock();
  if (!text->empty()) core::append_debug_log("[PRESS_BTN] Buffer texte accumulé vidé au début d'une nouvelle prise.");
  text->clear();
}

}  // namespace tevra::transcription
