/*
 * Takes microphone chunks from the front end, numbers them and routes them to disk and towards the
 * socket. Each chunk becomes a frame, is written to the open take's WAV if there is one, then goes
 * either to the take buffer or to the ring. Starting and stopping a take set the shared flags that
 * steer this choice, together with the connection flag.
 */
#include "transcription/audio.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "app/states.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "net/ws_client.hpp"
#include "platform/shell/shell.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/audio_sender.hpp"
#include "transcription/connection_tasks.hpp"
#include "transcription/persistent_socket.hpp"
#include "transcription/socket.hpp"
#include "transcription/cells.hpp"

namespace tevra::transcription {

namespace {

using types::AppState;
using types::AudioFrame;
using types::Instant;

// Appends to the take buffer, dropping its oldest frames beyond the bound, with the line.
void push_take_frame(types::TakeBuffer& buffer, AudioFrame frame) {
  buffer.push_back(std::move(frame));
  if (buffer.size() > kTakeBufferLimit) {
    // With 1,501 frames held, k is 1 and the frame at the front goes. At ten chunks a second,
    // 1,500 frames are about 150 seconds.
    const auto k = buffer.size() - kTakeBufferLimit;
    core::append_debug_log(fmt::format("[AUDIO-BUF] tampon saturé : {} tranche(s) ancienne(s) abandonnée(s)", k));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

}  // namespace

bool take_samples_in_place(Json& args, std::vector<std::int16_t>& samples) {
  if (!args.is_object()) return false;
  auto member = args.find("audioData");
  if (member == args.end() || !member->is_array()) return false;
  auto& values = member->get_ref<Json::array_t&>();
  // Filled while the values are still being checked, so after a false return `samples` may hold a
  // partial chunk and must not be used.
  samples.resize(values.size());
  constexpr std::int64_t lowest = std::numeric_limits<std::int16_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int16_t>::max();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& v = values[i];
    std::int64_t x = 0;
    // Unsigned values come first because `is_number_integer` is true for them too. The bound is
    // tested before the cast: 2^64-1 would otherwise become -1 and pass as a sample.
    if (v.is_number_unsigned()) {
      const auto u = v.get_ref<const Json::number_unsigned_t&>();
      if (u > static_cast<std::uint64_t>(highest)) return false;
      x = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
      x = v.get_ref<const Json::number_integer_t&>();
    } else {
      return false;
    }
    if (x < lowest || x > highest) return false;
    samples[i] = static_cast<std::int16_t>(x);
  }
  values.clear();
  return true;
}

runtime::Task<Result<Json>> send_audio_chunk(AppHandle app, std::vector<std::int16_t> samples) {
  auto state = app.try_state<AppState>();
  if (!state) co_return std::unexpected(std::string("état de l'application indisponible"));
  auto& clock = app::clock_of(app);

  // `fetch_add` returns the count before this chunk: two chunks of 1,600 samples starting from 0
  // get offsets 0 and 1,600. Calls that overlap still get separate ranges.
  const auto offset = state->audio_sample_offset->fetch_add(samples.size());
  AudioFrame frame = types::encode_audio_frame(offset, samples);
  {
    // Done before the frame is moved away below, and whether or not the socket is up. The frame's
    // own header is skipped, since the WAV holds samples only after its single header.
    auto wav = co_await state->current_take_wav->lock();
    if (*wav)
      write_take_audio(**wav, std::span<const std::uint8_t>(frame).subspan(types::kAudioFrameHeaderSize));
  }

  // Held in the take buffer while a take runs before the socket is up; else into the ring,
  // which the connection's sender writes: the call never waits on the link.
  const bool connected = co_await read_cell(state->ws_connected);
  if (!connected && co_await read_cell(state->take_in_progress)) {
    {
      auto buffer = co_await state->take_buffer->lock();
      push_take_frame(*buffer, std::move(frame));
    }
    // A connection coming up meanwhile takes the frame from there.
    co_await wake_sender(*state);
    log_throttled(clock, "[AUDIO-SEND] prise démarrée avant le WS → audio bufferisé (envoyé au flush)");
    co_return Json(nullptr);
  }
  if (!connected) {
    log_throttled(clock, fmt::format("[AUDIO-SEND] WS non connecté hors prise → audio conservé dans l'anneau {} s",
                                     kRingAudioLimit.count()));
  }
  co_await queue_audio_frame(*state, clock, std::move(frame), !connected);
  co_return Json(nullptr);
}

runtime::Task<Result<Json>> start_audio_buffering(AppHandle app) {
  auto state = app.try_state<AppState>();
  if (!state) co_return std::unexpected(std::string("état de l'application indisponible"));
  // Raised before the WAV is opened, so that a chunk arriving meanwhile with the socket down is
  // held in the take buffer.
  co_await set_cell(state->take_in_progress, true);
  co_await set_cell(state->microphone_recording, true);
  if (co_await read_cell(state->audio_retention_enabled) == true) {
    auto opened = co_await open_take_wav(app, *state);
    // Without its WAV the take still runs and its audio still goes to the socket; only the copy on
    // disk is lost. A take already open is kept, and audio is appended to it.
    if (!opened) {
      auto line = fmt::format("[AUDIO-RETENTION] WAV de la prise impossible à ouvrir : {}", opened.error());
      core::print_and_debug_log(line, core::Console::err);
    }
  }
  const bool connected = co_await read_cell(state->ws_connected);
  core::append_debug_log(fmt::format("[AUDIO-BUF] prise démarrée : bufferisation activée (ws_connected={})", connected));
  co_return Json(nullptr);
}

runtime::Task<Result<Json>> stop_audio_capture(AppHandle app) {
  auto state = app.try_state<AppState>();
  if (!state) co_return std::unexpected(std::string("état de l'application indisponible"));
  // Only the flags change: the buffered frames stay for the next connection, and the WAV stays
  // open until the take is handed over or retention is stopped.
  co_await set_cell(state->take_in_progress, false);
  co_await set_cell(state->microphone_recording, false);
  if (auto routes = app.try_state<ReaderRoutes>()) routes->recording_stopped();
  std::size_t count = 0;
  {
    auto buffer = co_await state->take_buffer->lock();
    count = buffer->size();
  }
  const bool connected = co_await read_cell(state->ws_connected);
  core::append_debug_log(fmt::format(
      "[AUDIO-BUF] prise terminée : bufferisation désactivée ({} tranches conservées pour le prochain envoi, "
      "ws_connected={})",
      count, connected));
  co_return Json(nullptr);
}

}  // namespace tevra::transcription
