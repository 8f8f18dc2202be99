// The server-message reader of one connection: one frame at a time, each hand-off awaited
// before the next frame is read, so the service's data waits in the socket meanwhile.
#include <fmt/format.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "vocabulary/utf8.hpp"
#include "net/ws_client.hpp"
#include "platform/shell/shell.hpp"
#include "transcription/audio_sender.hpp"
#include "transcription/connection_tasks.hpp"
#include "transcription/recognizers.hpp"

namespace tevra::transcription {
namespace {

// Segments of the last partials that a final message closed.
inline constexpr std::size_t kFinalizedSegmentsKept = 32;
inline constexpr std::size_t kPreviewChars = 500;

struct ReaderState {
  std::deque<std::string> recent_finalized_segments;
  std::optional<std::string> current_partial_segment;
};

// The partial's text when it is to be shown; none when it belongs to a finalized segment or
// has no text.
std::optional<std::string> drop_finalized_partial(ReaderState& reader, const PartialTranscript& partial) {
  if (partial.segment_id && !reader.recent_finalized_segments.empty()) {
    for (const auto& id : reader.recent_finalized_segments)
      if (id == *partial.segment_id) return std::nullopt;
  }
  reader.current_partial_segment = partial.segment_id;
  return partial.transcript;
}

void mark_partial_finalized(ReaderState& reader) {
  auto current = std::exchange(reader.current_partial_segment, std::nullopt);
  if (!current) return;
  reader.recent_finalized_segments.push_back(std::move(*current));
  if (reader.recent_finalized_segments.size() > kFinalizedSegmentsKept) reader.recent_finalized_segments.pop_front();
}

// The first `count` characters (code points) of `text`.
std::string preview(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
    long n = utf8::sequence_at(text, i);
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
  }
  return std::string(text.substr(0, i));
}

runtime::Task<void> touch(const types::Cell<Instant>& cell, Instant now) {
  auto access = co_await cell->lock();
  *access = now;
}

// Withdraws this connection's socket from the state, when it is still the current one.
runtime::Task<void> withdraw(AppState& state, std::uint64_t generation) {
  if (state.ws_generation->load() != generation) co_return;
  {
    auto writer = co_await state.ws_writer->lock();
    if (writer_of(*writer, generation) || !*writer) writer->reset();
  }
  auto connected = co_await state.ws_connected->lock();
  *connected = false;
}

Json code_payload(std::uint64_t code) {
  Json payload = Json::object();
  payload["code"] = code;
  return payload;
}

runtime::Task<void> on_text(const AppHandle& app, AppState& state, ReaderState& reader, const ReaderSetup& setup,
                            std::string text) {
  auto& clock = app::clock_of(app);
  if (auto partial = parse_partial_transcript(text)) {
    if (auto shown = drop_finalized_partial(reader, *partial)) app.emit("partial-transcript", Json(*shown));
    co_return co_await touch(state.last_significant_message_at, clock.now());
  }
  if (auto acked = parse_audio_ack(text)) {
    bool advanced = false;
    // The service cannot hold samples that were never numbered: such an acknowledgement would
    // make every later replay skip audio that never arrived.
    const auto numbered = state.audio_sample_offset->load();
    if (*acked > numbered) {
      core::append_debug_log(
          fmt::format("[WS-ACK] audio.ack ignoré : offset {} au-delà des {} échantillons numérotés", *acked, numbered));
    } else {
      auto last = co_await state.last_acked_offset->lock();
      // Tested under the lock that a new session's opening takes to forget the acknowledgement:
      // an old connection's late one does not count for the new session.
      if (state.ws_generation->load() == setup.generation && (!*last || **last < *acked)) {
        *last = *acked;
        advanced = true;
        core::append_debug_log(fmt::format("[WS-ACK] audio.ack → offset traité={}", *acked));
      }
    }
    // Sent frames wait in the ring only until the service holds them.
    if (advanced) co_await trim_acknowledged(state, *acked);
    co_return co_await touch(state.last_significant_message_at, clock.now());
  }
  auto shown = preview(text, kPreviewChars);
  vocabulary::print_stdout_line(fmt::format("[WS] Message (len={}): {}", text.size(), shown));
  // The service's text goes in as one line whatever it holds.
  core::append_debug_log(fmt::format("[WS-MSG] len={} preview={}", text.size(), core::single_log_line(shown)));
  if (!is_ping_message(text)) co_await touch(state.last_significant_message_at, clock.now());

  if (is_final_message_type(text)) {
    mark_partial_finalized(reader);
    app.emit("partial-transcript", Json(""));
  }
  if (is_audio_all_processed(text)) app.emit("audio-all-processed", Json(nullptr));
  if (!setup.dictation_external) {
    app.emit("ws-message", Json(text));
    co_return;
  }
  auto routes = app.try_state<ReaderRoutes>();
  if (auto command = parse_command_message(text); command && command->command_id) {
    if (routes) co_await routes->command(app, *command->command_id, text, setup);
    co_return;
  }
  if (routes) co_await routes->final_text(app, text, setup);
}

}  // namespace

runtime::Task<void> ws_reader_task(AppHandle app, std::shared_ptr<AppState> state,
                                   std::unique_ptr<net::WsReader> reader, ReaderSetup setup) {
  auto& clock = app::clock_of(app);
  ReaderState own;
  const auto generation = setup.generation;
  for (;;) {
    auto item = co_await reader->next();
    if (std::holds_alternative<net::WsEnd>(item)) break;
    {
      auto closing = co_await state->ws_closing->lock();
      if (*closing) break;
    }
    if (state->ws_generation->load() != generation) break;
    co_await touch(setup.last_frame_at, clock.now());

    if (auto* failure = std::get_if<net::WsReadFailure>(&item)) {
      core::append_debug_log(
          core::single_log_line(fmt::format("[WS-ERROR] lecture WS en échec (→ code 1006) : {}", failure->text)));
      if (state->ws_generation->load() == generation && claim_link_end(*state, generation)) {
        co_await withdraw(*state, generation);
        Json error = Json::object();
        error["code"] = 1006;
        error["reason"] = failure->text;
        app.emit("ws-error", std::move(error));
        app.emit("ws-closed", code_payload(1006));
      }
      break;
    }
    if (auto* close = std::get_if<net::WsCloseFrame>(&item)) {
      const std::uint64_t code = close->code.value_or(1000);
      core::append_debug_log(fmt::format("[WS-CLOSE] fermeture reçue du serveur (code={}, reason={:?}, gen={})", code,
                                         close->reason, generation));
      if (state->ws_generation->load() == generation && claim_link_end(*state, generation)) {
        co_await withdraw(*state, generation);
        app.emit("ws-closed", code_payload(code));
      }
      break;
    }
    if (auto* text = std::get_if<net::WsText>(&item)) {
      co_await on_text(app, *state, own, setup, std::move(text->data));
    }
    // Binary frames, pings and pongs only tell that the service is alive.
  }
  co_await withdraw(*state, generation);
  if (auto routes = app.try_state<ReaderRoutes>(); routes && setup.dictation_external)
    co_await routes->connection_ended(app, setup);
}

}  // namespace tevra::transcription
