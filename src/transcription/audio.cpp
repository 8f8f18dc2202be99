#include "transcription/audio.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <cstring>
#include <mutex>
#include <optional>

#include "app/states.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "net/ws_client.hpp"
#include "platform/shell/shell.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/connection_tasks.hpp"
#include "transcription/persistent_socket.hpp"
#include "transcription/socket.hpp"

namespace tevra::transcription {

static_assert(kRingAgeLimit >= kStallLimit + kWatchdogPeriod + kConnectLimit + kCloseLimit + kPersistentClosePause +
                                   kCloseMarkerPause,
              "a frame must outlive a dead link's detection and one reconnection");

namespace {

using types::AppState;
using types::AudioFrame;
using types::AudioRingEntry;
using types::Instant;

std::int64_t whole_ms(runtime::Clock::duration d) {
  if (d < runtime::Clock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

template <class T>
runtime::Task<T> read_cell(const types::Cell<T>& cell) {
  auto access = co_await cell->lock();
  co_return *access;
}

template <class T>
runtime::Task<void> set_cell(const types::Cell<T>& cell, T value) {
  auto access = co_await cell->lock();
  *access = std::move(value);
}

// "OFFS", the offset (u64 little-endian), then the samples (i16 little-endian): one buffer.
AudioFrame build_frame(std::uint64_t offset, std::span<const std::int16_t> samples) {
  AudioFrame frame(types::kAudioFrameHeaderSize + 2 * samples.size());
  std::memcpy(frame.data(), types::kAudioFrameMagic.data(), 4);
  for (int i = 0; i < 8; ++i) frame[4 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  auto* out = frame.data() + types::kAudioFrameHeaderSize;
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    *out++ = static_cast<std::uint8_t>(u & 0xff);
    *out++ = static_cast<std::uint8_t>(u >> 8);
  }
  return frame;
}

bool covered(const AudioFrame& frame, std::optional<std::uint64_t> acked) {
  if (!acked) return false;
  auto end = types::audio_frame_end_offset(frame);
  return end && *end <= *acked;
}

// Appends to the take buffer, dropping its oldest frames beyond the bound, with the line.
void push_take_frame(types::TakeBuffer& buffer, AudioFrame frame) {
  buffer.push_back(std::move(frame));
  if (buffer.size() > kTakeBufferLimit) {
    const auto k = buffer.size() - kTakeBufferLimit;
    core::append_debug_log(fmt::format("[AUDIO-BUF] tampon saturé : {} tranche(s) ancienne(s) abandonnée(s)", k));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

// Puts the replayed frames back in the ring, ahead of any later one: the ring's frames, then
// the take buffer's (from now on, like frames just sent), less what an acknowledgement that
// came during the replay covers. Sent or not, they wait there for their acknowledgement or the
// next replay.
runtime::Task<void> return_to_ring(AppState& state, runtime::Clock& clock, std::vector<AudioRingEntry> ring_list,
                                   std::vector<AudioFrame> take_list) {
  if (ring_list.empty() && take_list.empty()) co_return;
  auto ring = co_await state.audio_ring->lock();
  std::optional<std::uint64_t> acked;
  {
    auto last = co_await state.last_acked_offset->lock();
    acked = *last;
  }
  const auto now = clock.now();
  std::erase_if(ring_list, [&](const AudioRingEntry& e) { return covered(e.frame, acked); });
  for (auto& frame : take_list)
    if (!covered(frame, acked)) ring_list.push_back(AudioRingEntry{now, std::move(frame)});
  ring->insert(ring->begin(), std::make_move_iterator(ring_list.begin()), std::make_move_iterator(ring_list.end()));
}

}  // namespace

void log_throttled(runtime::Clock& clock, std::string_view message) {
  static std::mutex mutex;
  static std::optional<Instant> last;
  std::lock_guard lock(mutex);
  const auto now = clock.now();
  // Whole seconds, truncated. A time before the last line means another clock (a test's): the
  // line goes through.
  if (last && now >= *last && std::chrono::duration_cast<std::chrono::seconds>(now - *last) < kThrottlePeriod) return;
  last = now;
  core::append_debug_log(message);
}

runtime::Task<void> push_audio_ring(AppState& state, runtime::Clock& clock, AudioFrame frame, bool held) {
  std::optional<std::pair<std::int64_t, std::size_t>> warning;
  {
    auto ring = co_await state.audio_ring->lock();
    const auto now = clock.now();
    ring->push_back(AudioRingEntry{now, std::move(frame)});
    while (!ring->empty() && whole_ms(now - ring->front().sent_at) > kRingAgeLimit.count()) ring->pop_front();
    const auto front_age = whole_ms(now - ring->front().sent_at);
    if (held && front_age > kRingWarningAge.count()) warning.emplace(front_age, ring->size());
  }
  if (warning) {
    log_throttled(clock,
                  fmt::format("[AUDIO-RING] {} ms d'audio en attente ({} tranches) — reconnexion WS requise avant "
                              "purge à {} s",
                              warning->first, warning->second, kRingAgeLimit.count() / 1000));
  }
}

runtime::Task<void> trim_acknowledged(AppState& state, std::uint64_t acked) {
  auto ring = co_await state.audio_ring->lock();
  std::erase_if(*ring, [&](const AudioRingEntry& e) { return covered(e.frame, acked); });
}

runtime::Task<std::size_t> carry_ring_over(AppState& state, runtime::Clock& clock) {
  auto ring = co_await state.audio_ring->lock();
  auto last = co_await state.last_acked_offset->lock();
  const auto now = clock.now();
  std::erase_if(*ring, [&](const AudioRingEntry& e) {
    return covered(e.frame, *last) || whole_ms(now - e.sent_at) > kRingAgeLimit.count();
  });
  last->reset();
  co_return ring->size();
}

bool take_samples_in_place(Json& args, std::vector<std::int16_t>& samples) {
  if (!args.is_object()) return false;
  auto member = args.find("audioData");
  if (member == args.end() || !member->is_array()) return false;
  auto& values = member->get_ref<Json::array_t&>();
  samples.resize(values.size());
  constexpr std::int64_t lowest = std::numeric_limits<std::int16_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int16_t>::max();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& v = values[i];
    std::int64_t x = 0;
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

  const auto offset = state->audio_sample_offset->fetch_add(samples.size());
  AudioFrame frame = build_frame(offset, samples);
  {
    auto wav = co_await state->current_take_wav->lock();
    if (*wav)
      write_take_audio(**wav, std::span<const std::uint8_t>(frame).subspan(types::kAudioFrameHeaderSize));
  }

  // Sent or held under the writer's lock, so that no replay runs between the choice and the
  // frame's place (see the header).
  auto writer = co_await state->ws_writer->lock();
  if (co_await read_cell(state->ws_connected)) {
    if (!*writer || !**writer) {
      log_throttled(clock, fmt::format("[AUDIO-SEND] writer WS absent (ws_connected=true) → audio conservé dans "
                                       "l'anneau {} s",
                                       kRingAgeLimit.count() / 1000));
      co_await push_audio_ring(*state, clock, std::move(frame));
      co_return Json(nullptr);
    }
    auto sent = co_await (**writer)->send_binary(frame, kAudioSendLimit);
    if (sent) {
      const auto now = clock.now();
      {
        auto audio_at = co_await state->last_audio_sent_at->lock();
        if (!*audio_at || now - **audio_at >= kAudioPauseLength) {
          auto significant = co_await state->last_significant_message_at->lock();
          *significant = now;
        }
        *audio_at = now;
      }
      co_await push_audio_ring(*state, clock, std::move(frame), false);
      co_return Json(nullptr);
    }
    const auto error = sent.error().timed_out
                           ? fmt::format("délai d'envoi dépassé (> {} s) : le serveur ne lit plus le socket",
                                         kAudioSendLimit.count())
                           : sent.error().text;
    // The lock was held throughout: the writer that failed is still the current one.
    writer->reset();
    co_await set_cell(state->ws_connected, false);
    core::print_stderr_line(fmt::format("send_audio_chunk dropped: {}", error));
    log_throttled(clock, fmt::format("[AUDIO-SEND] échec d'envoi ({}) → WS coupé, audio conservé dans l'anneau", error));
    co_await push_audio_ring(*state, clock, std::move(frame));
    co_return Json(nullptr);
  }

  if (co_await read_cell(state->take_in_progress)) {
    {
      auto buffer = co_await state->take_buffer->lock();
      push_take_frame(*buffer, std::move(frame));
    }
    log_throttled(clock, "[AUDIO-SEND] prise démarrée avant le WS → audio bufferisé (envoyé au flush)");
    co_return Json(nullptr);
  }
  log_throttled(clock, fmt::format("[AUDIO-SEND] WS non connecté hors prise → audio conservé dans l'anneau {} s",
                                   kRingAgeLimit.count() / 1000));
  co_await push_audio_ring(*state, clock, std::move(frame));
  co_return Json(nullptr);
}

runtime::Task<Result<Json>> start_audio_buffering(AppHandle app) {
  auto state = app.try_state<AppState>();
  if (!state) co_return std::unexpected(std::string("état de l'application indisponible"));
  co_await set_cell(state->take_in_progress, true);
  co_await set_cell(state->microphone_recording, true);
  if (co_await read_cell(state->audio_retention_enabled) == true) {
    auto opened = co_await open_take_wav(app, *state);
    if (!opened) {
      auto line = fmt::format("[AUDIO-RETENTION] WAV de la prise impossible à ouvrir : {}", opened.error());
      core::print_stderr_line(line);
      core::append_debug_log(line);
    }
  }
  const bool connected = co_await read_cell(state->ws_connected);
  core::append_debug_log(fmt::format("[AUDIO-BUF] prise démarrée : bufferisation activée (ws_connected={})", connected));
  co_return Json(nullptr);
}

runtime::Task<Result<Json>> stop_audio_capture(AppHandle app) {
  auto state = app.try_state<AppState>();
  if (!state) co_return std::unexpected(std::string("état de l'application indisponible"));
  co_await set_cell(state->take_in_progress, false);
  co_await set_cell(state->microphone_recording, false);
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

runtime::Task<void> replay_pending_audio(AppHandle app, std::shared_ptr<AppState> state, std::uint64_t generation) {
  auto writer = co_await state->ws_writer->lock();
  co_await replay_pending_audio(std::move(app), std::move(state), generation, std::move(writer));
}

runtime::Task<void> replay_pending_audio(AppHandle app, std::shared_ptr<AppState> state, std::uint64_t generation,
                                         WriterAccess writer) {
  auto& clock = app::clock_of(app);
  if (state->ws_generation->load() != generation) {
    core::append_debug_log(fmt::format(
        "[WS-LIFECYCLE] flush abandonné : session gen={} déjà remplacée → anneau et tampon conservés pour la session "
        "en cours",
        generation));
    co_return;
  }
  const auto acked = co_await read_cell(state->last_acked_offset);
  // Each run is one batch on the socket; at the first failure the rest stays unsent.
  auto send_run = [&](std::span<const std::span<const std::uint8_t>> messages) -> runtime::Task<Result<void>> {
    if (!writer_of(*writer, generation)) co_return Result<void>{};
    std::size_t count = 0;
    auto sent = co_await (**writer)->send_binaries(messages, kAudioSendLimit, count);
    if (!sent) co_return std::unexpected(std::move(sent.error().text));
    co_return Result<void>{};
  };
  std::vector<std::span<const std::uint8_t>> messages;

  std::vector<AudioRingEntry> ring_list;
  {
    auto ring = co_await state->audio_ring->lock();
    ring_list.reserve(ring->size());
    for (auto& entry : *ring)
      if (!covered(entry.frame, acked)) ring_list.push_back(std::move(entry));
    ring->clear();
  }
  if (acked) {
    core::append_debug_log(
        fmt::format("[WS-RING] Reprise après accusé audio.ack={} : {} tranches à rejouer", *acked, ring_list.size()));
  }
  if (!ring_list.empty()) {
    auto line = fmt::format("[WS-RING] Rejeu de {} tranches audio capturées pendant la coupure", ring_list.size());
    core::print_stdout_line(line);
    core::append_debug_log(line);
    messages.reserve(ring_list.size());
    for (const auto& entry : ring_list) messages.emplace_back(entry.frame);
    auto sent = co_await send_run(messages);
    if (!sent) core::print_stderr_line(fmt::format("[WS-RING] Error replaying ring chunk: {}", sent.error()));
  }

  std::vector<AudioFrame> take_list;
  {
    auto buffer = co_await state->take_buffer->lock();
    take_list = types::unacked_audio_frames(*buffer, acked);
  }
  co_await set_cell(state->take_in_progress, false);
  if (!take_list.empty()) {
    core::print_stdout_line(fmt::format("[WS-LIFECYCLE] Flushing {} buffered audio chunks", take_list.size()));
    core::append_debug_log(
        fmt::format("[WS-LIFECYCLE] Envoi de {} tranches bufferisées depuis la connexion", take_list.size()));
    messages.assign(take_list.begin(), take_list.end());
    auto sent = co_await send_run(messages);
    if (!sent) core::print_stderr_line(fmt::format("[WS-LIFECYCLE] Error flushing buffered chunk: {}", sent.error()));
  }
  // Nothing leaves the holds before the service acknowledges it, so a link that drops during
  // the replay loses nothing.
  co_await return_to_ring(*state, clock, std::move(ring_list), std::move(take_list));
}

}  // namespace tevra::transcription
