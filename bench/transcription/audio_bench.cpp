// Costs of the audio path of the transcription socket, against a loopback WSS peer:
// - one `send_audio_chunk` call for 100 ms of audio (1,600 samples given as the command's JSON
//   array), from its arguments to the frame written on the socket (target: under 100 µs, 0.1%
//   of the chunk's real time);
// - the replay of a ring after a reconnection: 30 s of audio (300 such frames), and the full ring
//   of kRingAgeLimit (120 s, 1,200 frames); target: under 5 ms per 30 s of audio (counter
//   per_30s);
// - the memory the ring holds for its audio (counter ring_memory_ratio; target: within 1.2×).
// The work runs on the runtime's threads while the benchmark's thread waits: wall time, and the
// CPU time of the whole process (the loopback peer's reading included).
#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>

#include "app/states.hpp"
#include "commands/command_call.hpp"
#include "net/ws_client.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/runtime.hpp"
#include "tests/support/fake_ws_server.hpp"
#include "transcription/audio.hpp"
#include "transcription/socket_rows.hpp"

namespace tevra::transcription {
namespace {

constexpr std::size_t kChunkSamples = 1'600;
constexpr int kChunksPerRound = 100;
constexpr std::size_t kChunksPer30s = 300;  // 30 s of 100 ms chunks

struct Bench {
  Bench() {
    testing::FakeWsServer::Options options;
    options.keep_payloads = false;
    server = std::make_unique<testing::FakeWsServer>(options);
    platform::shell::AppConfig config;
    config.info = {"com.example.audio-bench", "Audio Bench", "1.0.0"};
    platform::shell::Builder builder;
    app::manage_app_states(builder, states);
    auto built = builder.build(std::move(config));
    if (!built) throw std::runtime_error(built.error());
    application.emplace(std::move(*built));
    handle.emplace(application->handle());
    net::WsConnectOptions connect;
    connect.extra_ca_pem = server->ca_pem();
    auto url = server->base_url() + "/ws/transcribe/bench";
    auto connection = states.runtime->block_on([&]() -> runtime::Task<std::expected<net::WsConnection, std::string>> {
      co_return co_await net::ws_connect(states.runtime->io_context(), *states.clock, url, connect);
    });
    if (!connection || !*connection) throw std::runtime_error("no connection to the loopback peer");
    writer = (*connection)->writer;
    reader = std::move((*connection)->reader);
    writer->set_tag(1);
    auto state = handle->try_state<types::AppState>();
    state->ws_generation->store(1);
    states.runtime->block_on([&]() -> runtime::Task<void> {
      *co_await state->ws_writer->lock() = writer;
      *co_await state->ws_connected->lock() = true;
      *co_await state->ring_session_uuid->lock() = std::string("bench");
    });
  }
  std::shared_ptr<types::AppState> state() { return handle->try_state<types::AppState>(); }
  void clear_ring() {
    auto s = state();
    states.runtime->block_on([&]() -> runtime::Task<void> { (co_await s->audio_ring->lock())->clear(); });
  }

  app::AppStates states = app::default_app_states();
  std::unique_ptr<testing::FakeWsServer> server;
  std::optional<platform::shell::Application> application;
  std::optional<platform::shell::AppHandle> handle;
  std::shared_ptr<net::WsWriter> writer;
  std::unique_ptr<net::WsReader> reader;
};

Bench& bench() {
  static Bench b;
  return b;
}

Json chunk_args() {
  Json samples = Json::array();
  for (std::size_t i = 0; i < kChunkSamples; ++i) samples.push_back(static_cast<int>((i * 37) % 65536) - 32768);
  Json args = Json::object();
  args["audioData"] = std::move(samples);
  return args;
}

void BM_SendAudioChunk(benchmark::State& st) {
  auto& b = bench();
  const Json args = chunk_args();
  std::vector<lib::CommandCall> calls;
  calls.reserve(kChunksPerRound);
  for (auto _ : st) {
    // The dispatcher moves each request's parsed arguments into its call: the copies made
    // here stand for that parsing and are not counted. The service would acknowledge this
    // audio; without it the ring keeps the sent frames.
    st.PauseTiming();
    b.clear_ring();
    calls.clear();
    for (int i = 0; i < kChunksPerRound; ++i) calls.push_back(lib::CommandCall{"send_audio_chunk", args, "main", *b.handle});
    st.ResumeTiming();
    (void)b.states.runtime->block_on([&]() -> runtime::Task<void> {
      for (auto& call : calls) {
        auto task = send_audio_chunk_row(std::move(call));  // made outside the co_await (g++ 12)
        auto reply = co_await std::move(task);
        benchmark::DoNotOptimize(reply);
      }
    });
  }
  st.SetItemsProcessed(st.iterations() * kChunksPerRound);
  st.SetBytesProcessed(st.iterations() * kChunksPerRound * static_cast<std::int64_t>(kChunkSamples * 2));
  // Real time per chunk.
  st.counters["chunk_time"] = benchmark::Counter(static_cast<double>(st.iterations() * kChunksPerRound),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SendAudioChunk)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// The argument: seconds of audio in the ring.
void BM_ReplayRing(benchmark::State& st) {
  auto& b = bench();
  auto state = b.state();
  b.clear_ring();
  const auto frames = static_cast<std::size_t>(st.range(0)) * kChunksPer30s / 30;
  const auto now = b.states.clock->now();
  std::uint64_t offset = 1u << 30;
  {
    std::vector<std::int16_t> samples(kChunkSamples, 7);
    b.states.runtime->block_on([&]() -> runtime::Task<void> {
      auto ring = co_await state->audio_ring->lock();
      for (std::size_t i = 0; i < frames; ++i, offset += kChunkSamples) {
        types::AudioFrame frame(types::kAudioFrameHeaderSize + 2 * kChunkSamples, 0);
        std::memcpy(frame.data(), "OFFS", 4);
        for (int k = 0; k < 8; ++k) frame[4 + k] = static_cast<std::uint8_t>(offset >> (8 * k));
        ring->push_back({now, std::move(frame)});
      }
    });
  }
  // Memory held for the ring, against its audio bytes: each frame's buffer (with the
  // allocator's 16-byte rounding and header) and the queue's own entries.
  double held = 0;
  double audio = 0;
  b.states.runtime->block_on([&]() -> runtime::Task<void> {
    auto ring = co_await state->audio_ring->lock();
    for (const auto& e : *ring) {
      held += static_cast<double>(((e.frame.capacity() + 8 + 15) / 16) * 16 + sizeof(types::AudioRingEntry));
      audio += static_cast<double>(e.frame.size() - types::kAudioFrameHeaderSize);
    }
  });
  for (auto _ : st) {
    // Each replay resends the ring and, the frames being unacknowledged, keeps them in it.
    (void)b.states.runtime->block_on([&]() -> runtime::Task<void> {
      co_await replay_pending_audio(*b.handle, state, 1);
    });
  }
  st.counters["ring_frames"] = static_cast<double>(frames);
  st.counters["ring_memory_ratio"] = held / audio;
  // Real time per 30 s of audio.
  st.counters["per_30s"] = benchmark::Counter(static_cast<double>(st.iterations()) * static_cast<double>(st.range(0)) / 30,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  b.clear_ring();
}
BENCHMARK(BM_ReplayRing)
    ->Arg(30)
    ->Arg(std::chrono::duration_cast<std::chrono::seconds>(kRingAgeLimit).count())
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tevra::transcription
