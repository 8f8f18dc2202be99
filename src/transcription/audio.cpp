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

namespace tevra::transcription {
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

// Puts ring entries back at the front, in order and with their instants, unless the ring now
// belongs to another session (its audio must not reach that session).
runtime::Task<void> restore_ring(AppState& state, const std::optional<std::string>& session,
                                 std::vector<AudioRingEntry> entries) {
  if (entries.empty()) co_return;
  auto owner = co_await state.ring_session_uuid->lock();
  if (*owner != session) co_return;
  auto ring = co_await state.audio_ring->lock();
  // An acknowledgement that came during the replay has already trimmed the ring: what it covers
  // must not come back (read with the ring held, so a later one trims after this insert).
  std::optional<std::uint64_t> acked;
  {
    auto last = co_await state.last_acked_offset->lock();
    acked = *last;
  }
  std::erase_if(entries, [&](const AudioRingEntry& e) { return covered(e.frame, acked); });
  ring->insert(ring->begin(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

// Puts take-buffer frames back at the front, in order; the bound drops the oldest.
runtime::Task<void> restore_take(AppState& state, std::vector<AudioFrame> frames) {
  if (frames.empty()) co_return;
  auto buffer = co_await state.take_buffer->lock();
  buffer->insert(buffer->begin(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
  if (buffer->size() > kTakeBufferLimit) {
    const auto k = buffer->size() - kTakeBufferLimit;
    core::append_debug_log(fmt::format("[AUDIO-BUF] tampon saturé : {} tranche(s) ancienne(s) abandonnée(s)", k));
    buffer->erase(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(k));
  }
}

using WriterAccess = runtime::Locked<std::optional<std::shared_ptr<net::WsWriter>>>::Access;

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
                              "purge à 30 s",
                              warning->first, warning->second));
  }
}

runtime::Task<void> trim_acknowledged(AppState& state, std::uint64_t acked) {
  auto ring = co_await state.audio_ring->lock();
  std::erase_if(*ring, [&](const AudioRingEntry& e) { return covered(e.frame, acked); });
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

  if (co_await read_cell(state->ws_connected)) {
    std::optional<WriterAccess> writer(co_await state->ws_writer->lock());
    if (!**writer || !***writer) {
      writer.reset();
      log_throttled(clock, "[AUDIO-SEND] writer WS absent (ws_connected=true) → audio conservé dans l'anneau 30 s");
      co_await push_audio_ring(*state, clock, std::move(frame));
      co_return Json(nullptr);
    }
    auto sending = ***writer;  // this connection's writer, kept to tell it from a newer one
    auto sent = co_await sending->send_binary(frame, kAudioSendLimit);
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
      writer.reset();
      co_await push_audio_ring(*state, clock, std::move(frame), false);
      co_return Json(nullptr);
    }
    writer.reset();
    const auto error = sent.error().timed_out
                           ? fmt::format("délai d'envoi dépassé (> {} s) : le serveur ne lit plus le socket",
                                         kAudioSendLimit.count())
                           : sent.error().text;
    {
      // Only the connection that failed comes down: a newer one opened meanwhile stays.
      auto current = co_await state->ws_writer->lock();
      if (!*current || *current == sending) {
        current->reset();
        auto connected = co_await state->ws_connected->lock();
        *connected = false;
      }
    }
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
  log_throttled(clock, "[AUDIO-SEND] WS non connecté hors prise → audio conservé dans l'anneau 30 s");
  co_await push_audio_ring(*state, clock, std::move(frame));
  co_return Json(nullptr);
}

runtime::Task<Result<Json>> start_audio_buffering(AppHandle app) {
  auto state = app.try_state<AppState>();
  if (!state) co_return std::unexpected(std::string("état de l'application indisponible"));
  co_await set_cell(state->take_in_progress, true);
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
  auto& clock = app::clock_of(app);
  if (state->ws_generation->load() != generation) {
    core::append_debug_log(fmt::format(
        "[WS-LIFECYCLE] flush abandonné : session gen={} déjà remplacée → anneau et tampon conservés pour la session "
        "en cours",
        generation));
    co_return;
  }
  const auto acked = co_await read_cell(state->last_acked_offset);
  const auto session = co_await read_cell(state->ring_session_uuid);

  std::vector<AudioRingEntry> ring_list;
  {
    auto ring = co_await state->audio_ring->lock();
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
    {
      auto writer = co_await state->ws_writer->lock();
      if (writer_of(*writer, generation)) {
        std::vector<std::span<const std::uint8_t>> messages;
        messages.reserve(ring_list.size());
        for (const auto& entry : ring_list) messages.emplace_back(entry.frame);
        std::size_t count = 0;
        auto sent = co_await (**writer)->send_binaries(messages, kAudioSendLimit, count);
        if (!sent) core::print_stderr_line(fmt::format("[WS-RING] Error replaying ring chunk: {}", sent.error().text));
      }
    }
    // Sent or not, every frame stays in the ring until the service acknowledges it, so a link
    // that drops during the replay loses nothing.
    co_await restore_ring(*state, session, std::move(ring_list));
  }

  std::vector<AudioFrame> take_list;
  {
    auto buffer = co_await state->take_buffer->lock();
    take_list = types::unacked_audio_frames(*buffer, acked);
  }
  co_await set_cell(state->take_in_progress, false);
  if (take_list.empty()) co_return;

  core::print_stdout_line(fmt::format("[WS-LIFECYCLE] Flushing {} buffered audio chunks", take_list.size()));
  core::append_debug_log(
      fmt::format("[WS-LIFECYCLE] Envoi de {} tranches bufferisées depuis la connexion", take_list.size()));
  std::size_t sent_count = 0;
  {
    auto writer = co_await state->ws_writer->lock();
    if (writer_of(*writer, generation)) {
      std::vector<std::span<const std::uint8_t>> messages(take_list.begin(), take_list.end());
      auto sent = co_await (**writer)->send_binaries(messages, kAudioSendLimit, sent_count);
      if (!sent) {
        core::print_stderr_line(fmt::format("[WS-LIFECYCLE] Error flushing buffered chunk: {}", sent.error().text));
      }
    }
  }
  // Sent frames wait in the ring for their acknowledgement; unsent ones go back to the take
  // buffer, in order, for the next connection.
  std::vector<AudioFrame> unsent(std::make_move_iterator(take_list.begin() + static_cast<std::ptrdiff_t>(sent_count)),
                                 std::make_move_iterator(take_list.end()));
  take_list.resize(sent_count);
  co_await restore_take(*state, std::move(unsent));
  for (auto& frame : take_list) co_await push_audio_ring(*state, clock, std::move(frame), false);
}

}  // namespace tevra::transcription
