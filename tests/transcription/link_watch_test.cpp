#include <thread>

#include "tests/transcription/socket_fixture.hpp"
#include "transcription/audio.hpp"

namespace tevra::transcription {
namespace {

class WatchTest : public SocketTest {
 protected:
  std::future<void> spawn_task(runtime::Task<void> task) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    app.runtime().spawn([](runtime::Task<void> t, std::shared_ptr<std::promise<void>> d) -> runtime::Task<void> {
      co_await std::move(t);
      d->set_value();
    }(std::move(task), done));
    return future;
  }
  std::future<void> keepalive(LastFrameAt last_frame_at, std::uint64_t generation = 1) {
    auto f = spawn_task(ws_keepalive_task(handle(), state_ptr(), std::move(last_frame_at), generation));
    EXPECT_TRUE(clock().wait_for_sleepers(1));
    settle(1);
    return f;
  }
  std::future<void> watchdog(std::uint64_t generation = 1) {
    auto f = spawn_task(ws_stall_watchdog_task(handle(), state_ptr(), generation));
    EXPECT_TRUE(clock().wait_for_sleepers(1));
    settle(1);
    return f;
  }
  // Waits until exactly `count` sleeps are pending for a few consecutive looks (a turn that
  // sent a ping has gone back to sleep, its send's time limit withdrawn).
  void settle(std::size_t count) {
    for (int stable = 0, i = 0; i < 5000 && stable < 5; ++i) {
      stable = clock().pending_sleeps() == count ? stable + 1 : 0;
      std::this_thread::sleep_for(1ms);
    }
  }
  static bool ended(std::future<void>& f) { return f.wait_for(10s) == std::future_status::ready; }
  void set_frame_at(const LastFrameAt& l, Instant at) {
    run([](LastFrameAt l, Instant at) -> runtime::Task<int> {
      *co_await l->lock() = at;
      co_return 0;
    }(l, at));
  }
  Json death(const char* reason) { return Json::parse(fmt::format(R"({{"code":1006,"reason":"{}"}})", reason)); }
};

TEST_F(WatchTest, SilenceOfMoreThan45SecondsIsDeathAndExactly45IsNot) {
  auto last_frame_at = attach(1, false);
  set_frame_at(last_frame_at, clock().now() - 30s);
  auto task = keepalive(last_frame_at);
  clock().advance(kKeepalivePeriod);  // 45 s since the last frame: alive, a ping goes out
  ASSERT_TRUE(server.wait_for_frames(0, 1));
  EXPECT_EQ(server.frames(0)[0].kind, WsFrameRecord::Kind::ping);
  settle(1);
  EXPECT_TRUE(emitted().empty());
  set_frame_at(last_frame_at, clock().now() - 30s - 1ns);
  clock().advance(kKeepalivePeriod);  // 45 s and 1 ns
  ASSERT_TRUE(ended(task));
  auto closed = emitted("ws-closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].payload, death("keepalive timeout"));
  EXPECT_FALSE(read(state().ws_connected));
  EXPECT_TRUE(read(state().ws_writer).has_value()) << "the keep-alive leaves the writer in place";
  EXPECT_NE(debug_log().find("[WS-KEEPALIVE] aucun frame reçu depuis 45 s → connexion considérée morte (1006)"),
            std::string::npos);
}

TEST_F(WatchTest, AMissingWriterOrAFailedPingIsDeath) {
  {
    auto last_frame_at = attach(1, false);
    write(state().ws_writer, std::optional<std::shared_ptr<net::WsWriter>>());
    auto task = keepalive(last_frame_at);
    clock().advance(kKeepalivePeriod);
    ASSERT_TRUE(ended(task));
    EXPECT_EQ(emitted("ws-closed").back().payload, death("writer gone"));
  }
  {
    auto last_frame_at = attach(2, false);
    auto writer = *read(state().ws_writer);
    // A writer whose connection is closing cannot ping any more.
    EXPECT_TRUE(run(writer->close(kCloseLimit)));
    auto task = keepalive(last_frame_at, 2);
    clock().advance(kKeepalivePeriod);
    ASSERT_TRUE(ended(task));
    EXPECT_EQ(emitted("ws-closed").back().payload, death("ping failed"));
    EXPECT_TRUE(read(state().ws_writer).has_value());
  }
}

TEST_F(WatchTest, BothTasksStopQuietlyWhenTheirConnectionIsNoLongerCurrent) {
  struct Case {
    const char* name;
    bool closing;
    bool connected;
    std::uint64_t generation;
  };
  const Case cases[] = {
      {"close requested", true, true, 1},
      {"not connected", false, false, 1},
      {"newer generation", false, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(state().ws_closing, c.closing);
    write(state().ws_connected, c.connected);
    state().ws_generation->store(c.generation);
    auto last_frame_at = std::make_shared<runtime::Locked<Instant>>(clock().now() - 1h);
    auto keep = spawn_task(ws_keepalive_task(handle(), state_ptr(), last_frame_at, 1));
    auto watch = spawn_task(ws_stall_watchdog_task(handle(), state_ptr(), 1));
    ASSERT_TRUE(clock().wait_for_sleepers(2));
    clock().advance(kKeepalivePeriod);
    // The watchdog has no close test: a close clears the connected flag, which stops it. It
    // sleeps again first (the keepalive has ended), so that the next advance reaches it.
    if (c.closing) {
      ASSERT_TRUE(clock().wait_for_sleepers(1));
      write(state().ws_connected, false);
    }
    clock().advance(kWatchdogPeriod);
    ASSERT_TRUE(ended(keep));
    ASSERT_TRUE(ended(watch));
  }
  EXPECT_TRUE(emitted().empty());
}

// A peer that stops reading: the audio write's limit ends the link while the keep-alive waits for
// the writer. The front end is told once, by the reader, with the write limit as the cause.
TEST_F(WatchTest, AWriteLimitEndingASilentLinkIsToldOnceWithItsCause) {
  server.set_mode(FakeWsServer::Mode::accept_mute);
  auto last_frame_at = attach(1);
  auto task = keepalive(last_frame_at);
  clock().advance(kKeepalivePeriod - kAudioSendLimit + 1s);
  // More than the socket's buffers hold: the write waits for a peer that never reads.
  EXPECT_EQ(run(send_audio_chunk(handle(), std::vector<std::int16_t>(16u << 20))).value(), Json(nullptr));
  ASSERT_TRUE(clock().wait_for_sleepers(2));
  clock().advance(kAudioSendLimit - 1s);  // the keep-alive's turn, during the write
  ASSERT_TRUE(state().ws_writer->wait_for_waiting(1, 10s));
  clock().advance(1s);  // the write's limit
  ASSERT_TRUE(ended(task));
  ASSERT_TRUE(reader_ended());
  const auto closed = emitted("ws-closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].payload, Json::parse(R"({"code":1006})"));
  const auto errors = emitted("ws-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["reason"], "délai d'écriture dépassé (> 5 s), connexion abandonnée");
}

// The count starts at the oldest frame the connection has not acknowledged (or at the service's
// last significant message when later), so pauses in the dictation do not put it back.
TEST_F(WatchTest, StallNeedsNinetyWholeSecondsSinceTheOldestUnacknowledgedFrameWhateverTheDictationDoes) {
  struct Case {
    const char* name;
    runtime::Clock::duration silent_at_turn;
    // Connection (1: the watched one, 0: an older one), age at the turn.
    std::vector<std::pair<std::uint64_t, runtime::Clock::duration>> written;
    bool stall;
  };
  const Case cases[] = {
      {"oldest frame 90 s old, no message since", 500s, {{1, 90s}, {1, 1s}}, true},
      {"oldest frame 89.999 s old", 500s, {{1, 90s - 1ns}}, false},
      {"a pause: the last frame went out 40 s ago", 500s, {{1, 95s}, {1, 40s}}, true},
      {"the service spoke 89 s ago", 89s, {{1, 120s}}, false},
      {"frames only written on an older connection", 500s, {{0, 120s}}, false},
      {"nothing unacknowledged", 500s, {}, false},
  };
  std::size_t stalls = 0;
  std::uint64_t watched = 0;  // each case has a connection of its own, whose end is told once
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    attach(++watched, false, false, false);
    const auto turn = clock().now() + kWatchdogPeriod;
    write(state().last_significant_message_at, turn - c.silent_at_turn);
    types::AudioRing ring;
    for (const auto& [generation, age] : c.written) {
      types::AudioRingEntry entry{turn - age, types::AudioFrame(types::kAudioFrameHeaderSize + 2, 0)};
      entry.written_on = watched - 1 + generation;
      entry.written_at = turn - age;
      ring.push_back(std::move(entry));
    }
    write(state().audio_ring, std::move(ring));
    auto task = watchdog(watched);
    clock().advance(kWatchdogPeriod);
    if (c.stall) {
      ASSERT_TRUE(ended(task));
      ++stalls;
      EXPECT_FALSE(read(state().ws_connected));
      EXPECT_FALSE(read(state().ws_writer).has_value()) << "the stalled writer is dropped";
    } else {
      settle(1);
      write(state().ws_connected, false);  // ends it at the next turn
      clock().advance(kWatchdogPeriod);
      ASSERT_TRUE(ended(task));
    }
    EXPECT_EQ(emitted("ws-closed").size(), stalls);
  }
  EXPECT_EQ(emitted("ws-closed").back().payload, death("transcription stall"));
  EXPECT_NE(debug_log().find("[WS-STALL] aucun message serveur significatif depuis 90 s alors que l'audio est en cours"),
            std::string::npos);
}

}  // namespace
}  // namespace tevra::transcription
