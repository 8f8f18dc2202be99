/*
 * Replaces the current dictation connection with a new one, step by step in one coroutine that
 * works on the shared `AppState`. The old socket is closed first, then the physician's own state
 * (consultation, retention setting, voice commands) is brought up to date, and only then is a
 * session prepared and its socket opened. The session's uuid links the last two steps. A failed
 * step either ends the call with its text or is logged and passed over, and nothing brings the old
 * socket back. Each cell of the state has its own lock, held for a short block so that the longer
 * requests run without it.
 */
#include "transcription/persistent_socket.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include <utility>

#include "app/states.hpp"
#include "vocabulary/debug_text.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "directus/crud_directus.hpp"
#include "enrollment/enrollment.hpp"
#include "net/http_client.hpp"
#include "net/ws_client.hpp"
#include "transcription/connection_tasks.hpp"
#include "platform/shell/shell.hpp"
#include "transcription/dictionary_sync.hpp"
#include "transcription/press_button.hpp"
#include "transcription/saves.hpp"
#include "transcription/session_start.hpp"
#include "transcription/socket.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

// `limit=1` goes with `audio_retention_of`, which reads the first item of the reply and no other.
std::string audio_retention_settings_endpoint(std::string_view user_uuid) {
  return fmt::format("/items/User_settings?filter[User_id][_eq]={}&fields=Audio_retention_enabled&limit=1",
                     net::encode_path_segment(user_uuid));
}

// None means "not known", which differs from a stored false:
// `{"data":[{"Audio_retention_enabled":false}]}` gives false, while `{"data":[]}`, a null value or
// the number 1 gives none.
std::optional<bool> audio_retention_of(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->empty()) return std::nullopt;
  const auto& first = data->front();
  if (!first.is_object()) return std::nullopt;
  const auto value = first.find("Audio_retention_enabled");
  if (value == first.end() || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

namespace {

runtime::Task<void> close_current_socket(types::AppState& state) {
  {
    // Raised before the writer is touched: the keep-alive reads this flag after each pause and
    // stops, so it does not report a deliberate close as a dead link.
    auto closing = co_await state.ws_closing->lock();
    *closing = true;
  }
  auto writer = co_await state.ws_writer->lock();
  // Two levels can be empty, the optional and the pointer inside it; both are checked before the
  // close.
  if (*writer && **writer) {
    // Bounded, so a stuck peer cannot hold the writer's lock (and every audio send) for ever.
    (void)co_await (**writer)->close(kCloseLimit);
  }
  writer->reset();
  // The writer's lock is still held here, so no sender can take it between the reset and the flag.
  // The keep-alive takes the two locks in this same order, writer then connected; the reverse
  // order could deadlock.
  auto connected = co_await state.ws_connected->lock();
  *connected = false;
}

runtime::Task<void> read_audio_retention_once(platform::shell::AppHandle app, types::AppState& state,
                                              std::string user_uuid) {
  {
    auto known = co_await state.audio_retention_enabled->lock();
    // A known value, true or false, is kept without a new request. After a failed or unusable read
    // the cell holds none, so the next call asks again.
    if (known->has_value()) co_return;
  }
  std::optional<bool> value;
  auto reply = co_await directus::_get_data_directus_(app, audio_retention_settings_endpoint(user_uuid), std::nullopt);
  if (!reply) {
    const std::string line = fmt::format("[AUDIO-RETENTION] Réglage utilisateur illisible: {}", reply.error());
    core::print_and_debug_log(line, core::Console::err);
  } else {
    value = audio_retention_of(*reply);
  }
  {
    auto cell = co_await state.audio_retention_enabled->lock();
    *cell = value;
  }
  core::append_debug_log(
      fmt::format("[AUDIO-RETENTION] conservation de l'audio des dictées : {}", vocabulary::debug_optional_bool(value)));
}

}  // namespace

// The order of steps matters: the former physician's consultation ends before the new id is
// stored, and the retention setting is reset before it is read. An error returned from here leaves
// the old socket closed.
runtime::Task<Result<Json>> ensure_persistent_websocket(platform::shell::AppHandle app, PersistentSocketArgs args) {
  auto state_handle = app.try_state<types::AppState>();
  auto& state = *state_handle;
  auto& clock = app::clock_of(app);

  const std::uint64_t generation = state.ws_generation->load();
  vocabulary::print_stdout_line(fmt::format("[WS-PERSIST] Reconnexion forcée (gen actuelle={})", generation));
  core::append_debug_log(fmt::format("[WS-PERSIST] reconnexion demandée par le frontend (gen={})", generation));

  co_await close_current_socket(state);
  co_await clock.sleep_for(kPersistentClosePause);

  {
    auto text = co_await state.accumulated_text->lock();
    text->clear();
  }
  vocabulary::print_stdout_line("[PRESS_BTN] Texte accumulé réinitialisé au démarrage de la session");

  if (auto synced = co_await sync_user_boosted_words(app, args.user_uuid); !synced)
    vocabulary::print_stderr_line(fmt::format("[WS-PERSIST] sync_user_boosted_words: {}", synced.error()));
  start_ensure_voice_enrollment_task("[WS-PERSIST]", app, args.user_uuid);
  std::optional<std::string> previous_user;
  {
    // Copied out so that the lock is free again before the consultation is ended.
    auto user = co_await state.user_uuid->lock();
    previous_user = *user;
  }
  // Another physician's consultation ends here: nothing of it goes into this one's records.
  if (previous_user && *previous_user != args.user_uuid) {
    // `user_uuid` still holds the former physician's id while this runs; it is replaced further
    // down.
    co_await end_consultation_of_physician(app, "changement de médecin avant l'enregistrement de la consultation");
    // Whether takes are kept is this physician's own setting.
    auto retention = co_await state.audio_retention_enabled->lock();
    // Without this reset, `read_audio_retention_once` would find a value and keep the former
    // physician's choice.
    retention->reset();
  }
  {
    auto user = co_await state.user_uuid->lock();
    *user = args.user_uuid;
  }
  co_await read_audio_retention_once(app, state, args.user_uuid);
  start_press_button_idle_saver(app);

  std::vector<types::VocalCommandAttributes> commands;
  auto fetched = co_await _get_command_vocals_(app);
  if (fetched) {
    // The cache gets its copy before the list is moved into `commands`.
    auto cache = co_await state.vocal_commands_cache->lock();
    *cache = *fetched;
    commands = std::move(*fetched);
  } else {
    {
      auto cache = co_await state.vocal_commands_cache->lock();
      commands = *cache;
    }
    // Reached only when the fetch failed; a fetch that succeeds with an empty list goes on with no
    // commands.
    if (commands.empty())
      co_return std::unexpected(
          fmt::format("Impossible de charger les commandes vocales et aucun cache disponible: {}", fetched.error()));
    vocabulary::print_stderr_line(fmt::format("[WS-PERSIST] get_command_vocals a échoué ({}) – fallback sur {} commandes en cache",
                                        fetched.error(), commands.size()));
  }

  std::optional<bool> enrollment = args.voice_enrollment;
  if (args.voice_enrollment == true) {
    const bool active = co_await enrollment::is_voice_enrolment_active(app, args.user_uuid);
    if (!active) {
      vocabulary::print_stdout_line(
          "[WS-PERSIST] Voice_enrolment_activated=false dans Directus → voice_enrollment forcé à false");
      enrollment = std::nullopt;
    }
  }

  types::TranscribeStartRequest request;
  request.user_uuid = args.user_uuid;
  request.auto_insert = std::move(commands);
  request.voice_enrollment = enrollment;
  auto session = co_await setup_transcription(app, std::move(request));
  if (!session) co_return std::unexpected(std::move(session.error()));

  {
    // The cell takes a copy, since the uuid itself is moved into the socket's request below.
    auto uuid = co_await state.transcript_audio_uuid->lock();
    *uuid = *session;
    vocabulary::print_stdout_line(fmt::format("[PRESS_BTN] transcript_audio_uuid stocké en mémoire: {}", *session));
  }

  types::BodyOpenWebSocket body;
  body.uuid = std::move(*session);
  body.user_uuid = args.user_uuid;
  body.language = std::move(args.language);
  body.is_dictation = true;
  body.specialty = std::move(args.specialty);
  body.is_correction_context = true;
  body.is_dictation_external = true;
  body.voice_enrollment = args.voice_enrollment;
  auto opened = co_await open_transcription_socket(app, std::move(body));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return Json(*opened);
}

}  // namespace tevra::transcription
