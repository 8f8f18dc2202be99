#include "transcription/audio_sender.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "app/states.hpp"
#include "core/logs.hpp"
#include "net/ws_client.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/channel.hpp"
#include "transcription/cells.hpp"
#include "transcription/frames.hpp"
#include "vocabulary/console.hpp"

namespace tevra::transcription {
namespace {

using types::AudioFrame;
using types::AudioRing;
using types::AudioRingEntry;

std::int64_t whole_ms(runtime::Clock::duration d) {
  if (d < runtime::Clock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool covered(const AudioRingEntry& entry, std::optional<std::uint64_t> acked) {
  if (!acked) return false;
  auto end = types::audio_frame_end_offset(*entry.frame);
  return end && *end <= *acked;
}

std::uint64_t offset_of(std::span<const std::uint8_t> frame) {
  const auto end = types::audio_frame_end_offset(frame);
  return end ? *end - types::audio_frame_samples(frame) : 0;
}

double seconds_of(std::uint64_t samples) {
  return static_cast<double>(samples) / static_cast<double>(kSamplesPerSecond);
}

// Frames taken from the ring for one write. The sender holds the ring's lock, which the audio
// call takes, only to take a handle on each frame (its bytes are shared, never copied), so a batch
// costs the call microseconds; the batch bounds how much a write hands the socket at once.
constexpr std::size_t kWriteBatchFrames = 256;

// The first entry of the ring that connection `generation` has not been written yet.
AudioRing::iterator first_unwritten(AudioRing& ring, std::uint64_t generation) {
  auto first = ring.end();
  while (first != ring.begin() && std::prev(first)->written_on != generation) --first;
  return first;
}

// Closes the sender's wake-up channel once the ring no longer points at it, so that a sender
// replaced by a newer connection's ends its wait.
struct Bell {
  std::shared_ptr<runtime::Channel<int>> channel = std::make_shared<runtime::Channel<int>>();
  ~Bell() { channel->close(); }
};

// The samples dropped at the bound since the last report: once per outage, a line and the
// event with the seconds lost.
runtime::Task<void> report_dropped(const AppHandle& app, AppState& state) {
  std::uint64_t dropped = 0;
  {
    auto ring = co_await state.audio_ring->lock();
    dropped = std::exchange(ring->dropped_samples, 0);
  }
  if (dropped == 0) co_return;
  const double seconds = seconds_of(dropped);
  core::append_debug_log(fmt::format(
      "[AUDIO-RING] coupure plus longue que l'anneau : {:.1f} s d'audio perdues ({} échantillons)", seconds, dropped));
  Json payload = Json::object();
  payload["seconds"] = seconds;
  payload["samples"] = dropped;
  app.emit("audio-lost", std::move(payload));
}

// Writes everything of the ring that connection `generation` has not had, in ring order, then an
// end of stream asked while the link was down. On a failure the connection is taken down (it is
// the current one: the writer's lock is held) and false is returned; its frames stay in the ring.
runtime::Task<bool> write_pending(AppState& state, runtime::Clock& clock, WriterAccess& writer,
                                  std::uint64_t generation, bool replay) {
  std::vector<types::SharedFrame> batch;
  std::vector<std::span<const std::uint8_t>> messages;
  batch.reserve(kWriteBatchFrames);
  messages.reserve(kWriteBatchFrames);
  for (;;) {
    batch.clear();
    bool end_of_stream = false;
    {
      auto ring = co_await state.audio_ring->lock();
      const auto now = clock.now();
      for (auto it = first_unwritten(*ring, generation); it != ring->end() && batch.size() < kWriteBatchFrames; ++it) {
        batch.push_back(it->frame);  // shared: the ring may drop the entry while it is written
        it->written_on = generation;
        it->written_at = now;
      }
      if (batch.empty()) end_of_stream = std::exchange(ring->end_of_stream_pending, false);
      ring->in_flight = batch.size();
    }
    if (batch.empty() && !end_of_stream) co_return true;

    net::WsWriteResult sent;
    if (end_of_stream) {
      sent = co_await (**writer)->send_binary(encode_end_of_stream(), kSendLimit);
    } else {
      messages.clear();
      for (const auto& frame : batch) messages.emplace_back(*frame);
      std::size_t count = 0;
      sent = co_await (**writer)->send_binaries(messages, kAudioSendLimit, count);
      auto ring = co_await state.audio_ring->lock();
      ring->in_flight = 0;
    }
    if (sent) {
      if (!batch.empty()) {
        auto audio_at = co_await state.last_audio_sent_at->lock();
        *audio_at = clock.now();
      }
      continue;
    }

    const auto error = sent.error().timed_out
                           ? fmt::format("délai d'envoi dépassé (> {} s) : le serveur ne lit plus le socket",
                                         kAudioSendLimit.count())
                           : sent.error().text;
    if (end_of_stream) {
      auto ring = co_await state.audio_ring->lock();
      ring->end_of_stream_pending = true;
    }
    writer->reset();
    {
      auto connected = co_await state.ws_connected->lock();
      if (state.ws_generation->load() == generation) *connected = false;
    }
    if (replay) {
      vocabulary::print_stderr_line(fmt::format("[WS-RING] Error replaying ring chunk: {}", error));
    } else {
      vocabulary::print_stderr_line(fmt::format("send_audio_chunk dropped: {}", error));
      log_throttled(clock,
                    fmt::format("[AUDIO-SEND] échec d'envoi ({}) → WS coupé, audio conservé dans l'anneau", error));
    }
    co_return false;
  }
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

runtime::Task<bool> replay_pending_audio(AppHandle app, std::shared_ptr<AppState> state, std::uint64_t generation) {
  auto& clock = app::clock_of(app);
  if (state->ws_generation->load() != generation) {
    core::append_debug_log(fmt::format(
        "[WS-LIFECYCLE] flush abandonné : session gen={} déjà remplacée → anneau et tampon conservés pour la session "
        "en cours",
        generation));
    co_return false;
  }
  const auto acked = co_await read_cell(state->last_acked_offset);
  std::vector<AudioFrame> take_list;
  {
    auto buffer = co_await state->take_buffer->lock();
    take_list = types::unacked_audio_frames(*buffer, acked);
  }
  const std::size_t take_frames = take_list.size();
  std::size_t ring_frames = 0;
  {
    // The acknowledged frames left with the acknowledgement; the take's join them by offset.
    auto ring = co_await state->audio_ring->lock();
    ring_frames = ring->size();
    merge_into_ring(*ring, std::move(take_list), clock.now());
  }
  if (acked) {
    core::append_debug_log(
        fmt::format("[WS-RING] Reprise après accusé audio.ack={} : {} tranches à rejouer", *acked, ring_frames));
  }
  if (ring_frames > 0) {
    auto line = fmt::format("[WS-RING] Rejeu de {} tranches audio capturées pendant la coupure", ring_frames);
    core::print_and_debug_log(line);
  }
  co_await set_cell(state->take_in_progress, false);
  if (take_frames > 0) {
    vocabulary::print_stdout_line(fmt::format("[WS-LIFECYCLE] Flushing {} buffered audio chunks", take_frames));
    core::append_debug_log(
        fmt::format("[WS-LIFECYCLE] Envoi de {} tranches bufferisées depuis la connexion", take_frames));
  }
  co_return true;
}

runtime::Task<bool> write_pending_audio(AppState& state, runtime::Clock& clock, WriterAccess& writer) {
  co_return co_await write_pending(state, clock, writer, (**writer)->tag(), false);
}

void merge_into_ring(AudioRing& ring, std::vector<AudioFrame> frames, Instant now) {
  for (auto& frame : frames) {
    const auto offset = offset_of(frame);
    auto at = ring.end();
    // Never before a frame already written: the unwritten ones stay a suffix.
    while (at != ring.begin() && std::prev(at)->written_on == 0 && offset_of(*std::prev(at)->frame) > offset) --at;
    ring.insert(at, AudioRingEntry{now, std::move(frame)});
  }
}

runtime::Task<void> queue_audio_frame(AppState& state, runtime::Clock& clock, AudioFrame frame, bool held) {
  std::optional<std::pair<std::int64_t, std::size_t>> warning;
  bool first_drop = false;
  {
    auto ring = co_await state.audio_ring->lock();
    const auto now = clock.now();
    ring->push_back(AudioRingEntry{now, std::move(frame)});
    // The newest frame always stays, whatever its size.
    while (ring->held_samples() > kRingSampleLimit && ring->size() > 1) {
      first_drop = first_drop || ring->dropped_samples == 0;
      ring->dropped_samples += ring->front().samples;
      ring->pop_front();
    }
    const auto front_age = whole_ms(now - ring->front().queued_at);
    if (held && front_age > kRingWarningAge.count()) warning.emplace(front_age, ring->size());
    if (ring->wake) ring->wake();
  }
  if (first_drop) {
    core::append_debug_log(fmt::format(
        "[AUDIO-RING] anneau plein ({} s d'audio non acquitté) : l'audio le plus ancien est abandonné",
        kRingAudioLimit.count()));
  }
  if (warning) {
    log_throttled(clock, fmt::format("[AUDIO-RING] {} ms d'audio en attente ({} tranches) — reconnexion WS requise "
                                     "avant purge à {} s",
                                     warning->first, warning->second, kRingAudioLimit.count()));
  }
}

runtime::Task<void> wake_sender(AppState& state) {
  auto ring = co_await state.audio_ring->lock();
  if (ring->wake) ring->wake();
}

runtime::Task<void> trim_acknowledged(AppState& state, std::uint64_t acked) {
  auto ring = co_await state.audio_ring->lock();
  ring->erase_if([&](const AudioRingEntry& e) { return covered(e, acked); });
}

runtime::Task<std::size_t> carry_ring_over(AppState& state) {
  auto ring = co_await state.audio_ring->lock();
  auto last = co_await state.last_acked_offset->lock();
  ring->erase_if([&](const AudioRingEntry& e) { return covered(e, *last); });
  last->reset();
  co_return ring->size();
}

runtime::Task<std::optional<Instant>> oldest_unacknowledged_write(AppState& state, std::uint64_t generation) {
  auto ring = co_await state.audio_ring->lock();
  for (const auto& e : *ring)
    if (e.written_on == generation) co_return e.written_at;
  co_return std::nullopt;
}

runtime::Task<void> ws_audio_sender_task(AppHandle app, std::shared_ptr<AppState> state, std::uint64_t generation,
                                         WriterAccess writer) {
  auto& clock = app::clock_of(app);
  if (!co_await replay_pending_audio(app, state, generation)) co_return;
  // The ring alone holds the bell: a newer connection's sender replacing it closes this one's
  // channel, and this sender ends instead of waiting for a wake-up that will never come.
  auto bell = std::make_shared<Bell>();
  auto channel = bell->channel;
  {
    auto ring = co_await state->audio_ring->lock();
    ring->wake = [bell = std::move(bell)] { bell->channel->send(0); };
  }
  co_await report_dropped(app, *state);
  std::optional<WriterAccess> held(std::move(writer));
  if (!writer_of(**held, generation)) co_return;
  if (!co_await write_pending(*state, clock, *held, generation, true)) co_return;
  held.reset();

  for (;;) {
    if (!co_await channel->receive()) co_return;
    while (channel->try_receive()) {
    }
    if (state->ws_generation->load() != generation) co_return;
    auto current = co_await state->ws_writer->lock();
    if (!writer_of(*current, generation)) co_return;
    {
      auto connected = co_await state->ws_connected->lock();
      // A link the watch declared dead gets nothing more: its frames wait for the next one.
      if (!*connected) co_return;
    }
    // A frame that went to the take buffer as the connection came up goes out now.
    std::vector<AudioFrame> late;
    {
      auto buffer = co_await state->take_buffer->lock();
      late.assign(std::make_move_iterator(buffer->begin()), std::make_move_iterator(buffer->end()));
      buffer->clear();
    }
    if (!late.empty()) {
      auto ring = co_await state->audio_ring->lock();
      merge_into_ring(*ring, std::move(late), clock.now());
    }
    if (!co_await write_pending(*state, clock, current, generation, false)) co_return;
  }
}

}  // namespace tevra::transcription
