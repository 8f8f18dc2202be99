// Costs of the audio path of the transcription socket, against a loopback WSS peer:
// - one `send_audio_chunk` call for 100 ms of audio (1,600 samples given as the command's JSON
//   array), from its arguments to the frame written on the socket (target: under 100 µs, 0.1%
//   of the chunk's real time);
// - the replay of a ring after a reconnection: 30 s of audio (300 such frames), and the full ring
//   of kRingAudioLimit (4,200 frames), each from the moment it starts to the last frame handed to
//   the socket, the peer reading beside it; target: under 5 ms per 30 s of audio (counter per_30s);
// - the memory the ring holds for its audio (counters ring_bytes and ring_memory_ratio; target:
//   within 1.2× of the audio);
// - the longest audio calls while a full ring is replayed and while the link dies (a peer that
//   stops reading): counters p999_us and max_us; target: under 1 ms at the 99.9th percentile;
// - the process's resident memory over refills of the full ring by the audio call: counters
//   rest_mb, first_mb and last_mb; target: at most 15 MB above rest whatever the refills.
// The work runs on the runtime's threads while the benchmark's thread waits: wall time, and the
// CPU time of the whole process (the loopback peer's reading included).
//
// Instructions per replay of 30 s of audio, the peer's reading included (callgrind; the machines
// offer no hardware counters):
//   valgrind --tool=callgrind --callgrind-out-file=cg.%p bench_transcription --instructions 5
// then the "totals:" line of the dump named "replay_30s 5", divided by 5. (Its "summary:" line
// counts the whole run, the set-up and the zeroed counts included.)
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "app/states.hpp"
#include "commands/command_call.hpp"
#include "net/ws_client.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/runtime.hpp"
#include "tests/support/fake_ws_server.hpp"
#include "transcription/audio.hpp"
#include "transcription/audio_sender.hpp"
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
  std::vector<commands::CommandCall> calls;
  calls.reserve(kChunksPerRound);
  for (auto _ : st) {
    // The dispatcher moves each request's parsed arguments into its call: the copies made
    // here stand for that parsing and are not counted. The service would acknowledge this
    // audio; without it the ring keeps the sent frames.
    st.PauseTiming();
    b.clear_ring();
    calls.clear();
    for (int i = 0; i < kChunksPerRound; ++i) calls.push_back(commands::CommandCall{"send_audio_chunk", args, "main", *b.handle});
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

// `frames` unacknowledged frames of kChunkSamples in the ring, written on no connection yet.
void fill_ring(Bench& b, std::size_t frames) {
  auto state = b.state();
  b.clear_ring();
  const auto now = b.states.clock->now();
  std::uint64_t offset = 1u << 30;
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

// The replay of a new connection: the holds made ready, then the ring written whole.
void replay(Bench& b, std::uint64_t generation) {
  auto state = b.state();
  b.writer->set_tag(generation);
  state->ws_generation->store(generation);
  b.states.runtime->block_on([&]() -> runtime::Task<void> {
    if (!co_await replay_pending_audio(*b.handle, state, generation)) co_return;
    auto writer = co_await state->ws_writer->lock();
    (void)co_await write_pending_audio(*state, *b.states.clock, writer);
  });
}

// The argument: seconds of audio in the ring.
void BM_ReplayRing(benchmark::State& st) {
  auto& b = bench();
  auto state = b.state();
  const auto frames = static_cast<std::size_t>(st.range(0)) * kChunksPer30s / 30;
  fill_ring(b, frames);
  // Memory held for the ring, against its audio bytes: each frame's block in the frames' pool,
  // its shared count's block there (a grain) and the queue's own entries.
  double held = 0;
  double audio = 0;
  b.states.runtime->block_on([&]() -> runtime::Task<void> {
    auto ring = co_await state->audio_ring->lock();
    for (const auto& e : *ring) {
      constexpr std::size_t count_block = 64;  // the counts, the deleter and the allocator: one grain
      held += static_cast<double>(e.frame->block_bytes() + count_block + sizeof(types::AudioRingEntry));
      audio += static_cast<double>(e.frame->size() - types::kAudioFrameHeaderSize);
    }
  });
  std::uint64_t generation = state->ws_generation->load();
  std::size_t received = b.server->frames(0).size();
  for (auto _ : st) {
    // Each replay resends the ring and, the frames being unacknowledged, keeps them in it.
    replay(b, ++generation);
    // A replay starts on a new connection, whose buffers are empty: the next one starts once the
    // peer has taken this one (else the peer's reading, one thread that parses and records every
    // frame, would set the pace of replays that follow one another).
    st.PauseTiming();
    received += frames;
    if (!b.server->wait_for_frames(0, received)) st.SkipWithError("the peer did not get the replay");
    st.ResumeTiming();
  }
  st.counters["ring_frames"] = static_cast<double>(frames);
  st.counters["ring_bytes"] = held;
  st.counters["ring_memory_ratio"] = held / audio;
  // Real time per 30 s of audio.
  st.counters["per_30s"] = benchmark::Counter(static_cast<double>(st.iterations()) * static_cast<double>(st.range(0)) / 30,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  b.clear_ring();
}
BENCHMARK(BM_ReplayRing)
    ->Arg(30)
    ->Arg(kRingAudioLimit.count())
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Audio calls, one after another, each timed alone, while the connection's sender is busy:
// argument 0, replaying a full ring; argument 1, writing into a link whose peer has stopped
// reading (each iteration a new such connection, its writes ending at the send limit or when
// the next iteration drops it).
void BM_AudioCallWhileTheLinkIsBusy(benchmark::State& st) {
  auto& b = bench();
  const bool dying = st.range(0) == 1;
  constexpr int kCalls = 400;
  std::vector<std::int16_t> samples(kChunkSamples, 7);
  std::vector<double> micros;
  testing::FakeWsServer::Options options;
  options.keep_payloads = false;
  options.mode = testing::FakeWsServer::Mode::accept_mute;
  std::unique_ptr<testing::FakeWsServer> mute;
  if (dying) mute = std::make_unique<testing::FakeWsServer>(options);
  auto state = b.state();
  std::uint64_t generation = state->ws_generation->load() + 100;
  for (auto _ : st) {
    st.PauseTiming();
    fill_ring(b, dying ? 0 : kRingSampleLimit / kChunkSamples);
    ++generation;
    std::shared_ptr<net::WsWriter> writer = b.writer;
    if (dying) {
      net::WsConnectOptions connect;
      connect.extra_ca_pem = mute->ca_pem();
      auto url = mute->base_url() + "/ws/transcribe/dying";
      auto connection = b.states.runtime->block_on([&]() -> runtime::Task<std::expected<net::WsConnection, std::string>> {
        co_return co_await net::ws_connect(b.states.runtime->io_context(), *b.states.clock, url, connect);
      });
      if (!connection || !*connection) throw std::runtime_error("no connection to the mute peer");
      writer = (*connection)->writer;
    }
    writer->set_tag(generation);
    state->ws_generation->store(generation);
    b.states.runtime->block_on([&]() -> runtime::Task<void> {
      *co_await state->ws_writer->lock() = writer;
      *co_await state->ws_connected->lock() = true;
    });
    auto sender_ended = std::make_shared<std::promise<void>>();
    auto ended = sender_ended->get_future();
    b.states.runtime->spawn([](platform::shell::AppHandle h, std::shared_ptr<types::AppState> s, std::uint64_t g,
                               std::shared_ptr<std::promise<void>> done) -> runtime::Task<void> {
      auto w = co_await s->ws_writer->lock();
      co_await ws_audio_sender_task(h, s, g, std::move(w));
      done->set_value();
    }(*b.handle, state, generation, sender_ended));
    st.ResumeTiming();
    // Each call timed on the runtime, from its start to its answer, as the command runs.
    for (int i = 0; i < kCalls; ++i) {
      micros.push_back(b.states.runtime->block_on([&]() -> runtime::Task<double> {
        const auto start = std::chrono::steady_clock::now();
        (void)co_await send_audio_chunk(*b.handle, samples);
        co_return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      }).value());
    }
    st.PauseTiming();
    // The next connection replaces this one: the sender ends once its write has (a dying link's
    // at the send limit).
    state->ws_generation->store(++generation);
    b.clear_ring();
    b.states.runtime->block_on([&]() -> runtime::Task<void> {
      auto ring = co_await state->audio_ring->lock();
      ring->wake = nullptr;
    });
    ended.wait();
    st.ResumeTiming();
  }
  std::sort(micros.begin(), micros.end());
  st.counters["calls"] = static_cast<double>(micros.size());
  // The median and the 99th percentile tell the call's own cost from the machine's scheduling,
  // which makes the tail on a loaded machine.
  st.counters["p50_us"] = micros[micros.size() / 2];
  st.counters["p99_us"] = micros[micros.size() * 99 / 100];
  st.counters["p999_us"] = micros[micros.size() * 999 / 1000];
  st.counters["max_us"] = micros.back();
  b.states.runtime->block_on([&]() -> runtime::Task<void> {
    *co_await state->ws_writer->lock() = b.writer;
    b.writer->set_tag(state->ws_generation->load());
  });
}
BENCHMARK(BM_AudioCallWhileTheLinkIsBusy)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The process's resident memory, in MB (Linux's /proc; the benchmarks run there).
double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096 / 1e6;
}

// The argument: refills. Each fills the ring with kRingAudioLimit of audio, its frames made on a
// thread that made none before: the audio calls run on whichever of the runtime's threads takes
// them, and the C library gives each thread a heap of its own, which keeps what it once held. The
// ring is then emptied as the service's acknowledgements empty it. The memory of one refill's
// frames must serve the next, whichever thread makes them.
void BM_RefillRing(benchmark::State& st) {
  auto& b = bench();
  auto state = b.state();
  const auto frames = static_cast<std::size_t>(kRingSampleLimit / kChunkSamples);
  b.clear_ring();
  const double rest = resident_mb();
  double first = 0;
  for (auto _ : st) {
    for (int refill = 0; refill < st.range(0); ++refill) {
      std::vector<types::AudioRingEntry> entries;
      std::thread maker([&] {
        entries.reserve(frames);
        const auto now = b.states.clock->now();
        for (std::size_t i = 0; i < frames; ++i) {
          const std::vector<std::int16_t> samples(kChunkSamples, static_cast<std::int16_t>(i));
          entries.emplace_back(now, types::encode_audio_frame(i * kChunkSamples, samples));
        }
      });
      maker.join();
      b.states.runtime->block_on([&]() -> runtime::Task<void> {
        auto ring = co_await state->audio_ring->lock();
        for (auto& e : entries) ring->push_back(std::move(e));
      });
      entries = {};
      b.clear_ring();
      if (refill == 0) first = resident_mb();
    }
  }
  st.counters["rest_mb"] = rest;
  st.counters["first_mb"] = first;
  st.counters["last_mb"] = resident_mb();
}
BENCHMARK(BM_RefillRing)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Under callgrind: `rounds` replays of 30 s of audio between a reset of the counts and a dump
// named after them.
int count_instructions(int rounds) {
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr, "--instructions counts under callgrind (valgrind --tool=callgrind)\n");
    return 2;
  }
  auto& b = bench();
  fill_ring(b, kChunksPer30s);
  std::uint64_t generation = b.state()->ws_generation->load();
  replay(b, ++generation);  // the first allocations and the peer's buffers
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < rounds; ++i) replay(b, ++generation);
  // Named before the request: a temporary would be gone by the time callgrind reads it.
  const std::string dump = "replay_30s " + std::to_string(rounds);
  CALLGRIND_DUMP_STATS_AT(dump.c_str());
  b.clear_ring();
  return 0;
}

}  // namespace
}  // namespace tevra::transcription

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--instructions") {
    return tevra::transcription::count_instructions(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
