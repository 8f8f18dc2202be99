#pragma once
// A signed-in application whose transcription socket connects to a loopback WSS fake, with the
// events it emits recorded and helpers that drive the opening's short pause on the manual clock.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logs.hpp"
#include "net/ws_client.hpp"
#include "platform/shell/messages.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_ws_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "transcription/audio_sender.hpp"
#include "transcription/connection_tasks.hpp"
#include "transcription/socket.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

using Json = nlohmann::ordered_json;
using testing::FakeWsServer;
using testing::WsFrameRecord;
using namespace std::chrono_literals;

struct Emitted {
  std::string name;
  Json payload;
};

class SocketTest : public ::testing::Test {
 private:
  // First, so that they outlive the application: its tasks may still emit while it ends.
  std::mutex events_mutex;
  std::condition_variable events_changed;
  std::vector<Emitted> events;

 protected:
  void SetUp() override {
    app.sign_in("tok-dx", "tok-a0");
    for (const char* name : {"ws-opened", "ws-closed", "ws-error", "ws-message", "partial-transcript",
                             "audio-all-processed", "audio-lost"}) {
      handle().listen(name, [this, n = std::string(name)](const platform::shell::EmittedEvent& e) {
        {
          std::lock_guard lock(events_mutex);
          events.push_back({n, e.payload});
        }
        events_changed.notify_all();
      });
    }
  }

  const platform::shell::AppHandle& handle() { return app.handle(); }
  types::AppState& state() { return handle().state<types::AppState>(); }
  std::shared_ptr<types::AppState> state_ptr() { return handle().try_state<types::AppState>(); }
  runtime::ManualClock& clock() { return app.clock(); }

  template <class T>
  T run(runtime::Task<T> task) {
    return app.run(std::move(task));
  }
  template <class T>
  T read(const types::Cell<T>& cell) {
    return run([](types::Cell<T> c) -> runtime::Task<T> { co_return *co_await c->lock(); }(cell));
  }
  template <class T>
  void write(const types::Cell<T>& cell, T value) {
    run([](types::Cell<T> c, T v) -> runtime::Task<int> {
      *co_await c->lock() = std::move(v);
      co_return 0;
    }(cell, std::move(value)));
  }

  static types::BodyOpenWebSocket body(std::string uuid = "sess-1") {
    types::BodyOpenWebSocket b;
    b.uuid = std::move(uuid);
    b.user_uuid = "user-1";
    b.language = "fr";
    b.is_dictation = true;
    b.specialty = "cardio";
    return b;
  }

  // Until `future` is ready (30 s of real time at most), wakes on the manual clock each sleep
  // due `within` the opening's marker pause: that pause, and a previous writer's close before it.
  // Time moves only to a sleep that is there, so a slow machine moves it no further, and
  // nothing further off (a frame's age, a connection limit) is reached on the way.
  template <class T>
  bool pass_pauses(const std::future<T>& future, runtime::Clock::duration within = kCloseMarkerPause) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (future.wait_for(200us) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      const auto next = clock().next_wake();
      const auto now = clock().now();
      if (next && *next <= now + within) clock().advance(std::max(*next - now, runtime::Clock::duration{}));
    }
    return true;
  }

  // Runs the opening, its pauses passed at once on the manual clock.
  Result<std::uint64_t> open(types::BodyOpenWebSocket b = body()) {
    auto future = start_open(std::move(b));
    if (!pass_pauses(future)) {
      ADD_FAILURE() << "the opening did not end";
      return std::unexpected(std::string("<no answer>"));
    }
    return future.get();
  }
  std::future<Result<std::uint64_t>> start_open(types::BodyOpenWebSocket b) {
    baseline_ = clock().pending_sleeps();
    auto promise = std::make_shared<std::promise<Result<std::uint64_t>>>();
    auto future = promise->get_future();
    auto h = handle();
    app.runtime().spawn([](platform::shell::AppHandle h, types::BodyOpenWebSocket b,
                           std::shared_ptr<std::promise<Result<std::uint64_t>>> p) -> runtime::Task<void> {
      p->set_value(co_await open_transcription_socket(h, std::move(b)));
    }(h, std::move(b), promise));
    return future;
  }
  // For an opening without a previous writer: its first sleep is the pause.
  void pass_marker_pause() {
    ASSERT_TRUE(clock().wait_for_sleepers(baseline_ + 1));
    clock().advance(kCloseMarkerPause);
  }

  // A connection to the fake installed as the current one under `generation`, with its audio
  // sender unless `with_sender` is false and none of the opening's other tasks; the reader is
  // started when `with_reader`. Returns its `last_frame_at`.
  LastFrameAt attach(std::uint64_t generation, bool with_reader = true, bool external = false,
                     bool with_sender = true) {
    net::WsConnectOptions options;
    options.extra_ca_pem = server.ca_pem();
    auto url = server.base_url() + "/ws/transcribe/direct";
    auto& io = app.runtime().io_context();
    auto& c = clock();
    auto connection = run([](boost::asio::io_context& io, runtime::Clock& c, std::string url,
                             net::WsConnectOptions o) -> runtime::Task<std::expected<net::WsConnection, std::string>> {
      co_return co_await net::ws_connect(io, c, std::move(url), std::move(o));
    }(io, c, url, options));
    EXPECT_TRUE(connection.has_value()) << connection.error();
    connection->writer->set_tag(generation);
    state().ws_generation->store(generation);
    write(state().ws_writer, std::optional<std::shared_ptr<net::WsWriter>>(connection->writer));
    write(state().ws_connected, true);
    if (with_sender) start_sender(generation);
    auto last_frame_at = std::make_shared<runtime::Locked<Instant>>(clock().now());
    if (with_reader) {
      ReaderSetup setup;
      setup.generation = generation;
      setup.language = "fr";
      setup.dictation_external = external;
      setup.last_frame_at = last_frame_at;
      reader_done = std::make_shared<std::promise<void>>();
      reader_future = reader_done->get_future();
      app.runtime().spawn([](platform::shell::AppHandle h, std::shared_ptr<AppState> s,
                             std::unique_ptr<net::WsReader> r, ReaderSetup setup,
                             std::shared_ptr<std::promise<void>> done) -> runtime::Task<void> {
        co_await ws_reader_task(h, s, std::move(r), std::move(setup));
        done->set_value();
      }(handle(), state_ptr(), std::move(connection->reader), std::move(setup), reader_done));
    } else {
      spare_reader = std::move(connection->reader);
    }
    return last_frame_at;
  }
  // The audio sender of connection `generation`, as the opening starts it; the future is ready
  // once it has ended (its connection failed or was replaced).
  std::future<void> start_sender(std::uint64_t generation) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    app.runtime().spawn([](platform::shell::AppHandle h, std::shared_ptr<AppState> s, std::uint64_t g,
                           std::shared_ptr<std::promise<void>> done) -> runtime::Task<void> {
      auto writer = co_await s->ws_writer->lock();
      co_await ws_audio_sender_task(h, s, g, std::move(writer));
      done->set_value();
    }(handle(), state_ptr(), generation, done));
    return future;
  }
  // Until the sender has written every frame of the ring to the current connection, or the
  // socket is down: a test that moves the clock then does not overtake a write in progress.
  bool sender_idle() {
    return tevra::testing::eventually([&] {
      if (!read(state().ws_connected)) return true;
      const auto generation = state().ws_generation->load();
      const auto ring = read(state().audio_ring);
      if (ring.in_flight > 0) return false;
      return std::all_of(ring.begin(), ring.end(), [&](const auto& e) { return e.written_on == generation; });
    });
  }
  bool reader_ended(std::chrono::milliseconds limit = 10s) {
    return reader_future.valid() && reader_future.wait_for(limit) == std::future_status::ready;
  }

  std::vector<Emitted> emitted(std::string_view name = {}) {
    std::lock_guard lock(events_mutex);
    std::vector<Emitted> out;
    for (const auto& e : events)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }
  bool wait_for_event(std::string_view name, std::size_t count = 1, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(events_mutex);
    return events_changed.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events) n += e.name == name;
      return n >= count;
    });
  }

  std::string debug_log() { return tevra::testing::read_debug_log(); }

  testing::TestApp app;
  FakeWsServer server;
  std::shared_ptr<std::promise<void>> reader_done;
  std::future<void> reader_future;
  std::unique_ptr<net::WsReader> spare_reader;
  ScopedSocketTarget target{{server.base_url() + "/ws/transcribe", server.ca_pem()}};

 private:
  std::size_t baseline_ = 0;
};

inline std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace tevra::transcription
