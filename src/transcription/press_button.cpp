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
#include "transcription/held_consultation.hpp"
#include "transcription/chunk_recording.hpp"
#include "transcription/consultation.hpp"
#include "transcription/kept_letters.hpp"
#include "transcription/saves.hpp"
#include "core/local_time.hpp"
#include "types/text_helpers.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

namespace {

template <class T, class V>
runtime::Task<void> store(types::Cell<T>& cell, V value) {
  auto access = co_await cell->lock();
  *access = std::move(value);
}

// What a consultation had when it ended.
struct EndedConsultation {
  std::uint64_t generation = 0;
  std::optional<std::string> user;
  std::optional<std::uint32_t> id;
  std::optional<Json> metadata;
  std::vector<types::TranscriptEntry> entries;
  std::optional<std::string> audio_uuid;
  std::string letter;
};

// Moves the consultation on and empties its cells in one step, every cell held (in lock order):
// a step started for it (a creation, a chunk's update, a save) finds it ended whatever cell it
// looks at, and the next patient's first chunk finds nothing of it.
// A logout also forgets the user, in the same step: until the next session set-up says who
// dictates, nothing is made for the physician who left.
runtime::Task<EndedConsultation> end_consultation_cells(types::AppState& state, bool forget_user) {
  auto held = co_await hold_consultation(state);
  EndedConsultation ended;
  ended.generation = state.consultation_generation->fetch_add(1);
  ended.user = forget_user ? std::exchange(*held.user, std::nullopt) : *held.user;
  ended.id = std::exchange(*held.id, std::nullopt);
  ended.metadata = std::exchange(*held.metadata, std::nullopt);
  ended.entries = std::exchange(*held.entries, {});
  ended.audio_uuid = std::exchange(*held.audio_uuid, std::nullopt);
  ended.letter = std::exchange(*held.letter, std::string());
  held.accumulated->clear();
  held.activity->reset();
  co_return ended;
}

// The letter of a consultation ended by a change of physician: kept on disk for its record (or
// with what makes one for `user`) and sent there later; told to the front end, with its text,
// when it cannot be kept.
void keep_ended_letter(AppHandle& app, const EndedConsultation& ended, std::string_view why) {
  const auto& user = ended.user;
  std::string text = ended.letter;
  if (types::trim_unicode_whitespace(text).empty()) text = joined_contents(ended.entries);
  if (types::trim_unicode_whitespace(text).empty()) return;
  const auto now = core::format_rfc3339_utc(app::clock_of(app).system_now());
  const auto update = build_letter_update(ended.entries, text, ended.audio_uuid, now);
  std::string failure;
  if (ended.id || user) {
    std::optional<Json> creation;
    if (!ended.id) creation = build_press_button_consultation_body(*user, now, std::nullopt, ended.metadata);
    auto kept = keep_letter(user, ended.id, update, creation ? &*creation : nullptr);
    if (kept) {
      core::append_debug_log(fmt::format("[PRESS_BTN] Lettre de la consultation {} gardée ({}) : envoyée à son dossier plus tard",
                                         ended.id ? fmt::format("{}", *ended.id) : std::string("à créer"), why));
      return;
    }
    failure = kept.error();
  } else {
    failure = "médecin inconnu";
  }
  core::print_and_debug_log(fmt::format("[PRESS_BTN] Lettre non enregistrée ({}) : {} ; confiée au frontend", why, failure),
                            core::Console::err);
  Json payload = Json::object();
  payload["letter"] = text;
  payload["consultation_id"] = ended.id ? Json(*ended.id) : Json(nullptr);
  payload["reason"] = std::string(why);
  app.emit(std::string(kLetterUnsavedEvent), std::move(payload));
}

enum class Ending { discard, keep };

// Ends the consultation under way without a save. Its take goes to its record; its letter is
// dropped (a reset) or kept for its record (a change of physician).
runtime::Task<void> end_consultation(AppHandle app, std::string why, Ending ending, bool forget_user = false) {
  const auto ended = co_await end_consultation_cells(app.state<types::AppState>(), forget_user);
  co_await close_consultation_take(app, why, ended.user, ended.id, ended.generation);
  if (ending == Ending::keep) keep_ended_letter(app, ended, why);
}

}  // namespace

runtime::Task<void> reset_press_button_state(AppHandle app) {
  vocabulary::print_stdout_line("[PRESS_BTN] reset_press_button_state appelé — nettoyage complet");
  // The take belongs to the consultation that ends here: the next patient's audio goes into a
  // take of its own.
  co_await end_consultation(app, "consultation réinitialisée avant son enregistrement", Ending::discard);
  vocabulary::print_stdout_line("[PRESS_BTN] reset_press_button_state terminé");
  app.emit(std::string(kConsultationCompletedEvent), nullptr);
}

runtime::Task<void> end_consultation_of_physician(AppHandle app, std::string why) {
  co_await end_consultation(app, std::move(why), Ending::keep);
  app.emit(std::string(kConsultationCompletedEvent), nullptr);
}

namespace {
runtime::Task<void> end_take_of_physician(AppHandle app, std::string why, bool signed_out) {
  co_await end_consultation(app, std::move(why), Ending::keep, signed_out);
  app.emit(std::string(kConsultationCompletedEvent), nullptr);
  // The next physician's own setting decides whether takes are kept.
  co_await store(app.state<types::AppState>().audio_retention_enabled, std::optional<bool>());
}
}  // namespace

void watch_sign_in_changes(AppHandle app) {
  if (!app.try_state<types::AppState>()) return;
  struct Change {
    const char* event;
    const char* why;
    bool signed_out;
  };
  const Change changes[] = {
      {"auth-complete", "nouvelle connexion avant l'enregistrement de la consultation", false},
      {"logout-complete", "déconnexion avant l'enregistrement de la consultation", true},
  };
  for (const auto& change : changes) {
    // Called on the emitting thread (the main thread): the consultation is ended on the runtime.
    app.listen(change.event, [app, why = std::string(change.why), signed_out = change.signed_out](
                                 const platform::shell::EmittedEvent&) {
      app::runtime_of(app).spawn(end_take_of_physician(app, why, signed_out));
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
  std::optional<std::uint32_t> id;
  {
    // Stored and matched with the record in one step: a consultation that ends in between
    // never gets the next one's metadata.
    auto held = co_await state.consultation_id->lock();
    auto stored = co_await state.consultation_metadata->lock();
    *stored = metadata;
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
