/*
 * Opens, closes and feeds the one transcription socket, whose writer lives in a shared cell behind
 * a lock. Each opening takes a new generation number, drops the previous writer, decides what
 * happens to the held audio, connects, and hands the writer's lock to the sender task before the
 * other tasks start. The generation tags the writer and lets a late close of an older session be
 * recognised and ignored. Markers take the same writer lock as audio, which keeps them behind the
 * chunks queued before them.
 */
#include "transcription/socket.hpp"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "auth/token_store.hpp"
#include "vocabulary/console.hpp"
#include "vocabulary/debug_text.hpp"
#include "core/logs.hpp"
#include "directus/endpoints.hpp"
#include "enrollment/enrollment.hpp"
#include "net/ws_client.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/runtime.hpp"
#include "transcription/audio.hpp"
#include "transcription/audio_sender.hpp"
#include "transcription/connection_tasks.hpp"
#include "transcription/frames.hpp"
#include "transcription/ws_url.hpp"
#include "transcription/cells.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {
namespace {

constexpr std::string_view kNoSocketOpen = "WebSocket non connecté";

std::mutex target_mutex;
std::optional<SocketTarget> target_override;  // guarded by target_mutex

// Gives the "true" or "false" that goes into the socket URL. "true" needs a dictation of either
// kind, a request that asks for it and a setting that is active now; an unset request counts as
// false.
runtime::Task<std::string> voice_enrollment_text(AppHandle app, const types::BodyOpenWebSocket& body) {
  const bool dictation_like = body.is_dictation || body.is_dictation_external;
  if (!dictation_like) {
    if (body.voice_enrollment == true) {
      vocabulary::print_stdout_line(fmt::format(
          "[WS] session non dictée (dictation_mode={}) → voice_enrollment ignoré : l'enrôlement filtrerait la voix "
          "du patient",
          body.is_dictation));
      core::append_debug_log(
          "[WS] session non dictée → voice_enrollment forcé à false (l'enrôlement filtrerait la voix du patient)");
    }
    co_return "false";
  }
  if (body.voice_enrollment != true) co_return "false";
  if (co_await enrollment::is_voice_enrolment_active(app, body.user_uuid)) co_return "true";
  vocabulary::print_stdout_line("[WS] Voice_enrolment_activated=false dans Directus → voice_enrollment forcé à false");
  co_return "false";
}

// Keeps the held audio for a reconnection to the same session. A new session gets the audio
// that the old one did not acknowledge (its acknowledgement no longer counts). Under the
// writer's lock, so that no sender of an earlier connection writes meanwhile.
runtime::Task<void> decide_ring(AppState& state, const std::string& uuid) {
  auto writer = co_await state.ws_writer->lock();
  // The locks are taken in the order writer, session, ring; other code that needs several of them
  // must keep that order or risk a deadlock.
  auto session = co_await state.ring_session_uuid->lock();
  // Before the first session the cell is empty, so a first opening takes the new-session path
  // below.
  if (*session && **session == uuid) {
    std::size_t count = 0;
    {
      auto ring = co_await state.audio_ring->lock();
      count = ring->size();
    }
    vocabulary::print_stdout_line(core::single_log_line(
        fmt::format("[WS-RING] Reconnexion session {} → anneau audio conservé ({} tranches)", uuid, count)));
    core::append_debug_log(core::single_log_line(
        fmt::format("[WS-RING] Reconnexion session {} → anneau conservé ({} tranches à rejouer)", uuid, count)));
    co_return;
  }
  // The old session's unacknowledged audio is kept for the new one: only what it acknowledged goes.
  const auto carried = co_await carry_ring_over(state);
  *session = uuid;
  const auto line = core::single_log_line(fmt::format(
      "[WS-RING] Nouvelle session {} → anneau audio purgé de l'acquitté ({} tranches reportées)", uuid, carried));
  core::print_and_debug_log(line);
}

Json closed_payload(std::uint64_t code) {
  Json payload = Json::object();
  payload["code"] = code;
  return payload;
}

// One marker on the current socket, after the audio queued before it, bounded like an audio
// send. With no socket open, or one the link watch declared dead, it fails: a marker that goes
// nowhere must not look delivered. An end of stream asked then is kept for the next connection,
// whose sender writes it after the replay.
runtime::Task<Result<void>> send_marker(AppHandle app, std::vector<std::uint8_t> bytes, bool end_of_stream = false) {
  auto state = app.try_state<AppState>();
  if (!state) co_return std::unexpected(std::string("état de l'application indisponible"));
  // The lock is held from the pending audio to the marker, so no other holder of the writer can
  // slip a frame between them.
  auto writer = co_await state->ws_writer->lock();
  // Two tests on the writer: the cell may be empty, or it may hold a null pointer.
  bool up = co_await read_cell(state->ws_connected) && *writer && **writer;
  // The lock already held is passed on. A false result counts as no socket, so the marker is not
  // sent after audio that did not go out.
  if (up) up = co_await write_pending_audio(*state, app::clock_of(app), writer);
  if (!up) {
    // Only the end of stream is remembered; a correlation marker is dropped. The caller gets the
    // error in both cases.
    if (end_of_stream) {
      auto ring = co_await state->audio_ring->lock();
      ring->end_of_stream_pending = true;
    }
    co_return std::unexpected(std::string(kNoSocketOpen));
  }
  auto sent = co_await (**writer)->send_binary(bytes, kSendLimit);
  if (!sent) co_return std::unexpected(std::move(sent.error().text));
  co_return Result<void>{};
}

}  // namespace

// Returns a copy made under the mutex, so the caller can use it without the lock. Without an
// override the address comes from the configuration at each call, with no extra certificate.
SocketTarget socket_target() {
  std::lock_guard lock(target_mutex);
  if (target_override) return *target_override;
  return {directus::env_config_value("TRANSCRIPTION_WEBSOCKET_ENDPOINT"), std::nullopt};
}

// Keeps the target it replaces, so scopes can nest. With A outside and B inside, B's end puts A
// back and A's end restores what was there before. They must therefore end in reverse order.
ScopedSocketTarget::ScopedSocketTarget(SocketTarget target) {
  std::lock_guard lock(target_mutex);
  previous_ = std::exchange(target_override, std::move(target));
}

ScopedSocketTarget::~ScopedSocketTarget() {
  std::lock_guard lock(target_mutex);
  target_override = std::move(previous_);
}

// Tells whether the cell still holds the writer of this generation. A task of generation 4 that
// finds a writer tagged 5 gets false, as it does for an empty cell or a null pointer.
bool writer_of(const std::optional<std::shared_ptr<net::WsWriter>>& writer, std::uint64_t generation) {
  return writer && *writer && (*writer)->tag() == generation;
}

runtime::Task<Result<std::uint64_t>> open_transcription_socket(AppHandle app, types::BodyOpenWebSocket body) {
  auto state = app.try_state<AppState>();
  if (!state) co_return std::unexpected(std::string("état de l'application indisponible"));
  auto& clock = app::clock_of(app);
  auto& runtime = app::runtime_of(app);

  // Held until the function returns, so two openings cannot interleave their closing, ring and
  // connecting steps.
  auto opening = co_await state->ws_open_lock->lock();
  vocabulary::print_stdout_line("\n======== [WS-LIFECYCLE] open_websocket CALLED ========");
  // Checked before anything changes: without valid tokens the current connection and its
  // generation stay as they are.
  auto tokens = auth::get_tokens_validated(app);
  if (!tokens) co_return std::unexpected(std::move(tokens.error()));
  vocabulary::print_stdout_line(core::single_log_line(
      fmt::format("[WS-LIFECYCLE] uuid={}, gen_before={}, voice_enrollment={}", body.uuid, state->ws_generation->load(),
                  vocabulary::debug_optional_bool(body.voice_enrollment))));
  // fetch_add returns the old value: with 4 stored, the counter becomes 5 and so does generation.
  // Until the active generation catches up below, a close without a number finds current 5 above
  // active 4 and leaves this opening alone.
  const std::uint64_t generation = state->ws_generation->fetch_add(1) + 1;

  {
    auto writer = co_await state->ws_writer->lock();
    if (*writer && **writer) {
      vocabulary::print_stdout_line("[WS-LIFECYCLE] Closing previous writer");
      // Bounded: a peer that never completes the close must not hold the opening up. Its
      // failure is of no interest, the writer goes either way.
      (void)co_await (**writer)->close(kCloseLimit);
    }
    writer->reset();
    // No writer, no connection: a chunk from now on is held for the new connection's replay.
    co_await set_cell(state->ws_connected, false);
  }
  // The mark is up only for the length of the pause and comes down before the new connection
  // exists, so a task has to read it within kCloseMarkerPause to notice it.
  co_await set_cell(state->ws_closing, true);
  co_await clock.sleep_for(kCloseMarkerPause);
  co_await set_cell(state->ws_closing, false);

  const auto enrollment = co_await voice_enrollment_text(app, body);
  const bool dictation_like = body.is_dictation || body.is_dictation_external;
  const auto target = socket_target();
  const auto url = build_transcription_ws_url(target.base_url, body.uuid, tokens->access_token_auth0, body.user_uuid,
                                              body.language, body.specialty, enrollment, body.is_dictation,
                                              body.is_dictation_external);
  // The URL is built with the access token, so its settings are logged one by one instead. The
  // last four values are literals of this line: a change to the URL's own values must be repeated
  // here.
  core::append_debug_log(core::single_log_line(fmt::format(
      "[WS-URL] session {} : dictation_mode={} | diarisation={} | partials={} | voice_enrollment={} | "
      "chunk_offset_s={} | pause_multiplier={} | entree annoncee={} Hz {} canal",
      body.uuid, body.is_dictation, !dictation_like, dictation_like, enrollment, 0.3, 1.5, 16000, 1)));
  // Done before connecting, so the ring belongs to this session even when the connection fails; a
  // retry with the same uuid then counts as a reconnection and keeps the audio.
  co_await decide_ring(*state, body.uuid);

  net::WsConnectOptions options;
  options.limit = kConnectLimit;
  options.extra_ca_pem = target.extra_ca_pem;
  auto connection = co_await net::ws_connect(runtime.io_context(), clock, url, options);
  if (!connection) {
    // The error can quote the URL and its token, so both the log and the returned text use the
    // scrubbed description.
    auto description = scrub_token(connection.error());
    core::append_debug_log(core::single_log_line(fmt::format("[WS-CONNECT] échec de connexion au serveur : {}", description)));
    // The previous writer is gone: the socket is not connected, whatever the flag said before,
    // so that audio of a running take is held and `is_websocket_connected` tells the truth.
    co_await set_cell(state->ws_connected, false);
    // 1006 is the WebSocket code for an ending without a close frame; here it reports a connection
    // that was never established.
    app.emit("ws-closed", closed_payload(1006));
    co_return std::unexpected(fmt::format("Erreur connexion WebSocket: {}", description));
  }

  // Tagged before it is put into the shared cell, because writer_of compares this tag with the
  // generation.
  connection->writer->set_tag(generation);
  // The writer's lock goes from here to the sender: the first frames on the new connection are
  // the replayed ones.
  auto writer = co_await state->ws_writer->lock();
  *writer = connection->writer;  // a writer found here is dropped without a close frame
  // These cells change while the writer's lock is held, so a marker that waits for the lock finds
  // them already describing the new connection. The two times are reset so that those of the
  // previous connection do not count against this one.
  co_await set_cell(state->ws_closing, false);
  co_await set_cell(state->ws_connected, true);
  co_await set_cell(state->ws_active_generation, generation);
  co_await set_cell(state->last_significant_message_at, clock.now());
  co_await set_cell(state->last_audio_sent_at, std::optional<Instant>{});

  // The lock has moved into the sender task, so writer must not be used below this line.
  runtime.spawn(ws_audio_sender_task(app, state, generation, std::move(writer)));
  // Shared by the keepalive and the reader, which both outlive this function, hence the
  // shared_ptr. It starts at the present time, as no frame has arrived yet.
  auto last_frame_at = std::make_shared<runtime::Locked<Instant>>(clock.now());
  runtime.spawn(ws_keepalive_task(app, state, last_frame_at, generation));
  runtime.spawn(ws_stall_watchdog_task(app, state, generation));
  ReaderSetup setup;
  setup.generation = generation;
  setup.language = body.language;
  setup.dictation_external = body.is_dictation_external;
  // start_transcription fills this cache, so it has to finish before the socket opens for the
  // reader to get the current commands.
  setup.vocal_commands = co_await read_cell(state->vocal_commands_cache);
  setup.last_frame_at = std::move(last_frame_at);
  runtime.spawn(ws_reader_task(app, state, std::move(connection->reader), std::move(setup)));

  // The event carries the generation, the number a caller can hand to close_websocket to close
  // exactly this connection.
  app.emit("ws-opened", Json(generation));
  vocabulary::print_stdout_line(
      fmt::format("[WS-LIFECYCLE] open_websocket DONE, gen={}, ws_connected=true", generation));
  core::append_debug_log(fmt::format("[WS-LIFECYCLE] WS connecté (gen={})", generation));
  co_return generation;
}

runtime::Task<Result<Json>> open_websocket(AppHandle app, types::BodyOpenWebSocket body) {
  auto opened = co_await open_transcription_socket(std::move(app), std::move(body));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return Json(*opened);
}

// Closes the current connection unless the request belongs to an older one. A skipped close still
// succeeds with null, so the caller cannot tell it from a real one by the result.
runtime::Task<Result<Json>> close_websocket(AppHandle app, std::optional<std::uint64_t> generation) {
  auto state = app.try_state<AppState>();
  if (!state) co_return std::unexpected(std::string("état de l'application indisponible"));
  const std::uint64_t current = state->ws_generation->load();
  if (generation) {
    vocabulary::print_stdout_line(
        fmt::format("[WS-LIFECYCLE] close_websocket CALLED (closing_gen={}, current_gen={})", *generation, current));
    core::append_debug_log(
        fmt::format("[WS-LIFECYCLE] fermeture WS demandée (gen={}, current={})", *generation, current));
    // A close for generation 4 that arrives when 5 is current must not touch the writer of 5.
    if (*generation != current) {
      vocabulary::print_stdout_line("[WS-LIFECYCLE] close_websocket SKIPPED — generation mismatch (old session)");
      core::append_debug_log(
          fmt::format("[WS-LIFECYCLE] fermeture WS ignorée : génération obsolète (gen={})", *generation));
      co_return Json(nullptr);
    }
  } else {
    const auto active = co_await read_cell(state->ws_active_generation);
    vocabulary::print_stdout_line(
        fmt::format("[WS-LIFECYCLE] close_websocket CALLED (active_gen={}, current_gen={})", active, current));
    core::append_debug_log(
        fmt::format("[WS-LIFECYCLE] fermeture WS demandée (active={}, current={})", active, current));
    // Without a number the two counters decide: current 6 with active 5 means that an opening has
    // begun but is not yet connected.
    if (current > active) {
      vocabulary::print_stdout_line("[WS-LIFECYCLE] close_websocket SKIPPED — newer session exists");
      core::append_debug_log(
          fmt::format("[WS-LIFECYCLE] fermeture WS ignorée : session plus récente (current={})", current));
      co_return Json(nullptr);
    }
  }
  // Set before waiting for the writer's lock, so tasks that read these cells learn of the closing
  // even while a send holds the lock. ws_closing is not lowered here; the next opening does that.
  co_await set_cell(state->ws_closing, true);
  co_await set_cell(state->ws_connected, false);
  co_await set_cell(state->take_in_progress, false);
  {
    auto writer = co_await state->ws_writer->lock();
    // The result is ignored because the writer is dropped either way; kCloseLimit bounds the wait
    // for the peer.
    if (*writer && **writer) (void)co_await (**writer)->close(kCloseLimit);
    writer->reset();
  }
  co_return Json(nullptr);
}

runtime::Task<Result<Json>> is_websocket_connected(AppHandle app) {
  auto state = app.try_state<AppState>();
  if (!state) co_return std::unexpected(std::string("état de l'application indisponible"));
  // Reports the flag as last set; it neither looks at the writer nor probes the peer.
  co_return Json(co_await read_cell(state->ws_connected));
}

runtime::Task<Result<Json>> send_correlation_id(AppHandle app, std::string correlation_id) {
  auto sent = co_await send_marker(std::move(app), encode_correlation_start(correlation_id));
  if (!sent) co_return std::unexpected(fmt::format("send_correlation_id error: {}", sent.error()));
  co_return Json(nullptr);
}

runtime::Task<Result<Json>> end_correlation_id(AppHandle app, std::string correlation_id) {
  auto sent = co_await send_marker(std::move(app), encode_correlation_end(correlation_id));
  if (!sent) co_return std::unexpected(fmt::format("end_correlation_id error: {}", sent.error()));
  co_return Json(nullptr);
}

runtime::Task<Result<Json>> send_ending_session(AppHandle app) {
  // The last argument has the end of stream kept for the next connection when no socket is usable.
  // The call still fails then, so an error here does not mean that the marker is lost.
  auto sent = co_await send_marker(std::move(app), encode_end_of_stream(), true);
  if (!sent) {
    vocabulary::print_stderr_line(fmt::format("send_eof error: {}", sent.error()));
    core::append_debug_log(fmt::format("[AUDIO-SEND] envoi EOF impossible : {}", sent.error()));
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return Json(nullptr);
}

}  // namespace tevra::transcription
