#include "tests/transcription/socket_fixture.hpp"
#include "transcription/audio.hpp"

#include "tests/support/eventually.hpp"

namespace tevra::transcription {
namespace {

using Kind = WsFrameRecord::Kind;

std::vector<std::int16_t> chunk(std::size_t n, std::int16_t first = 0) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(first + static_cast<std::int16_t>(i));
  return s;
}

std::uint64_t offset_of(const std::string& frame) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(frame[4 + i]);
  return v;
}

class AudioTest : public SocketTest {
 protected:
  void send(std::size_t n, std::int16_t first = 0) {
    EXPECT_EQ(run(send_audio_chunk(handle(), chunk(n, first))).value(), Json(nullptr));
  }
  std::vector<std::uint64_t> offsets_received(std::size_t connection) {
    std::vector<std::uint64_t> out;
    for (const auto& f : server.frames(connection))
      if (f.kind == Kind::binary && f.data.starts_with("OFFS")) out.push_back(offset_of(f.data));
    return out;
  }
};

TEST_F(AudioTest, ChunksAreNumberedBySamplesAndSentAsFrames) {
  attach(1, false);
  send(1600, -3);
  send(800);
  send(0);
  ASSERT_TRUE(server.wait_for_frames(0, 3));
  auto frames = server.frames(0);
  EXPECT_EQ(frames[0].data.size(), 12u + 3200u);
  EXPECT_EQ(frames[0].data.substr(0, 12), std::string("OFFS\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(frames[0].data.substr(12, 4), std::string("\xfd\xff\xfe\xff", 4));  // -3, -2 little-endian
  EXPECT_EQ(offsets_received(0), (std::vector<std::uint64_t>{0, 1600, 2400}));
  EXPECT_EQ(frames[2].data.size(), 12u);
  EXPECT_EQ(state().audio_sample_offset->load(), 2400u);
  // Sent frames wait in the ring until acknowledged.
  EXPECT_EQ(read(state().audio_ring).size(), 3u);
  EXPECT_TRUE(tevra::testing::eventually(
      [&] { return read(state().last_audio_sent_at) == std::optional<Instant>(clock().now()); }));
}

TEST_F(AudioTest, ChunksBeforeTheSocketIsUpAreFlushedInOrderAfterItOpens) {
  EXPECT_TRUE(run(start_audio_buffering(handle())));
  send(100);
  send(100);
  send(100);
  EXPECT_EQ(read(state().take_buffer).size(), 3u);
  EXPECT_TRUE(read(state().audio_ring).empty());
  ASSERT_TRUE(open());
  ASSERT_TRUE(server.wait_for_frames(0, 3));
  EXPECT_EQ(offsets_received(0), (std::vector<std::uint64_t>{0, 100, 200}));
  EXPECT_TRUE(tevra::testing::eventually([&] { return !read(state().take_in_progress); }));
  EXPECT_TRUE(read(state().take_buffer).empty());
  EXPECT_NE(debug_log().find("[WS-LIFECYCLE] Envoi de 3 tranches bufferisées depuis la connexion"), std::string::npos);
}

TEST_F(AudioTest, AfterADropOnlyWhatTheServiceHasNotAcknowledgedIsSentAgainOnce) {
  ASSERT_TRUE(open());
  for (int i = 0; i < 4; ++i) send(100);
  ASSERT_TRUE(server.wait_for_frames(0, 4));
  server.send_text(0, R"({"type":"audio.ack","message":{"offset":200}})");
  server.send_text(0, R"({"type":"marker"})");
  ASSERT_TRUE(wait_for_event("ws-message"));
  server.drop(0);
  ASSERT_TRUE(wait_for_event("ws-closed"));
  ASSERT_TRUE(open());  // same session: the ring is kept and replayed
  ASSERT_TRUE(server.wait_for_frames(1, 2));
  EXPECT_EQ(offsets_received(1), (std::vector<std::uint64_t>{200, 300}));
  server.send_text(1, R"({"type":"audio.ack","message":{"offset":400}})");
  server.send_text(1, R"({"type":"marker"})");
  ASSERT_TRUE(wait_for_event("ws-message", 2));
  EXPECT_TRUE(read(state().audio_ring).empty());
  EXPECT_NE(debug_log().find("[WS-RING] Reprise après accusé audio.ack=200 : 2 tranches à rejouer"),
            std::string::npos);
}

// Whatever holds the writer (a long replay, a send into a link that has stopped reading, the
// close of a dying one), the call puts its frame in the ring and returns; the sender writes it
// once the writer is free.
TEST_F(AudioTest, TheAudioCallNeverWaitsOnTheWriter) {
  attach(1, false);
  // Once the sender's replay has let go of it.
  decltype(state().ws_writer->try_lock()) held;
  ASSERT_TRUE(tevra::testing::eventually([&] { return (held = state().ws_writer->try_lock()).has_value(); }));
  auto call = std::async(std::launch::async, [&] { return run(send_audio_chunk(handle(), chunk(100))); });
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(call.get().value(), Json(nullptr));
  EXPECT_EQ(read(state().audio_ring).size(), 1u);
  held.reset();
  ASSERT_TRUE(server.wait_for_frames(0, 1));
  EXPECT_EQ(offsets_received(0), (std::vector<std::uint64_t>{0}));
}

// A sender whose connection a newer one replaced ends as soon as the newer sender takes the
// ring over, not at the next audio (which may never come): no task is left waiting per link.
TEST_F(AudioTest, ASenderEndsOnceANewerConnectionsSenderTakesTheRingOver) {
  attach(1, false, false, false);
  auto first = start_sender(1);
  ASSERT_TRUE(tevra::testing::eventually([&] { return static_cast<bool>(read(state().audio_ring).wake); }));
  attach(2, false);
  EXPECT_EQ(first.wait_for(10s), std::future_status::ready);
}

TEST_F(AudioTest, AFailedSendHoldsTheFrameAndTakesDownOnlyItsOwnConnection) {
  attach(1, false);
  auto old_writer = *read(state().ws_writer);
  EXPECT_TRUE(run(old_writer->close(kCloseLimit)));  // its sends fail from now on
  send(100);
  EXPECT_TRUE(tevra::testing::eventually([&] { return !read(state().ws_writer).has_value(); }));
  EXPECT_FALSE(read(state().ws_connected));
  EXPECT_EQ(read(state().audio_ring).size(), 1u);

}

TEST_F(AudioTest, ASendThatTimesOutLeavesANewerConnectionAlone) {
  attach(2, false);
  auto newer = *read(state().ws_writer);
  server.set_mode(FakeWsServer::Mode::accept_mute);
  attach(1, false);  // a peer that never reads: a large frame cannot go out
  auto sending = std::async(std::launch::async, [&] { return run(send_audio_chunk(handle(), chunk(16u << 20))); });
  ASSERT_TRUE(clock().wait_for_sleepers(1));
  // A newer opening installs its writer as soon as the stuck send lets go of the lock.
  state().ws_generation->store(2);
  app.runtime().spawn([](std::shared_ptr<types::AppState> s, std::shared_ptr<net::WsWriter> w) -> runtime::Task<void> {
    auto writer = co_await s->ws_writer->lock();
    *writer = w;
    *co_await s->ws_connected->lock() = true;
  }(state_ptr(), newer));
  ASSERT_TRUE(state().ws_writer->wait_for_waiting(1, 10s));
  clock().advance(kAudioSendLimit);
  ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sending.get().value(), Json(nullptr));
  EXPECT_EQ(read(state().ws_writer), std::optional<std::shared_ptr<net::WsWriter>>(newer));
  EXPECT_TRUE(read(state().ws_connected));
  EXPECT_EQ(read(state().audio_ring).size(), 1u) << "the frame that did not go out is held";
}

TEST_F(AudioTest, ADropDuringReplayLosesNothing) {
  write(state().ring_session_uuid, std::optional<std::string>("sess-1"));
  for (int i = 0; i < 3; ++i) send(100);  // not connected, no take: held in the ring
  ASSERT_EQ(read(state().audio_ring).size(), 3u);
  attach(1, false, false, false);
  auto writer = *read(state().ws_writer);
  EXPECT_TRUE(run(writer->close(kCloseLimit)));  // the link is gone when the replay runs
  ASSERT_EQ(start_sender(1).wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read(state().audio_ring).size(), 3u) << "unsent frames stay in the ring";
  ASSERT_TRUE(server.wait_for_frames(0, 1));  // the peer records what it reads on its own thread
  EXPECT_EQ(server.frames(0).size(), 1u) << "only our close went out";
  attach(2, false);
  ASSERT_TRUE(server.wait_for_frames(1, 3));
  EXPECT_EQ(offsets_received(1), (std::vector<std::uint64_t>{0, 100, 200}));
}

// The ring holds audio never acknowledged however old it is, up to its bound in samples; what
// the bound drops is logged at once and reported to the front end once for the outage.
TEST_F(AudioTest, TheRingIsBoundedBySamplesAndReportsWhatItDropsOncePerOutage) {
  send(10);
  clock().advance(1h);
  send(kRingSampleLimit / 2 - 10);
  send(kRingSampleLimit / 2);
  EXPECT_EQ(read(state().audio_ring).size(), 3u) << "exactly the bound: nothing dropped";
  EXPECT_TRUE(emitted("audio-lost").empty());
  send(10);
  send(20);
  auto ring = read(state().audio_ring);
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring.front().frame->size(), types::kAudioFrameHeaderSize + kRingSampleLimit);
  EXPECT_EQ(ring.dropped_samples, kRingSampleLimit / 2);
  const auto log = debug_log();
  const auto first = log.find("[AUDIO-RING] anneau plein (420 s d'audio non acquitté)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("[AUDIO-RING] anneau plein", first + 1), std::string::npos) << "one line for the outage";

  ASSERT_TRUE(open());
  ASSERT_TRUE(wait_for_event("audio-lost"));
  EXPECT_EQ(emitted("audio-lost")[0].payload, Json::parse(R"({"seconds":210.0,"samples":3360000})"));
  server.drop(0);
  ASSERT_TRUE(wait_for_event("ws-closed"));
  ASSERT_TRUE(open());
  ASSERT_TRUE(server.wait_for_frames(1, 3));
  EXPECT_EQ(emitted("audio-lost").size(), 1u) << "nothing more was dropped";
  EXPECT_NE(debug_log().find("[AUDIO-RING] coupure plus longue que l'anneau : 210.0 s d'audio perdues (3360000 "
                             "échantillons)"),
            std::string::npos);
}

// Opening a new session while connected: once the old writer is gone the socket is down, so a
// chunk of the running take waits in the take buffer, and it reaches the new session after the
// frame that the old one did not acknowledge.
TEST_F(AudioTest, AnOpeningTakesTheConnectedFlagDownWithTheWriter) {
  ASSERT_TRUE(open(body("sess-1")));
  EXPECT_TRUE(run(start_audio_buffering(handle())));
  send(100);
  ASSERT_TRUE(server.wait_for_frames(0, 1));
  auto opening = start_open(body("sess-2"));
  // In the opening's marker pause, after the previous writer was removed.
  ASSERT_TRUE(tevra::testing::eventually([&] {
    const auto next = clock().next_wake();
    return next && *next == clock().now() + kCloseMarkerPause;
  }));
  EXPECT_EQ(run(is_websocket_connected(handle())).value(), Json(false));
  send(100);
  EXPECT_EQ(read(state().take_buffer).size(), 1u);
  ASSERT_TRUE(pass_pauses(opening));
  ASSERT_TRUE(opening.get());
  ASSERT_TRUE(server.wait_for_frames(1, 2));
  EXPECT_EQ(offsets_received(1), (std::vector<std::uint64_t>{0, 100}));
}

// A live chunk that comes while the new connection is being set up waits for the replay: the
// service gets the held frames first, and each frame once.
TEST_F(AudioTest, TheReplayGoesOutBeforeALiveChunkAndOnlyOnce) {
  ASSERT_TRUE(open(body("sess-1")));
  server.drop(0);
  ASSERT_TRUE(wait_for_event("ws-closed"));
  ASSERT_TRUE(tevra::testing::eventually([&] { return !read(state().ws_connected); }));
  for (int i = 0; i < 3; ++i) send(100);  // held: 0, 100, 200

  // The opening stops once it has marked the socket connected, before its replay starts.
  auto held = state().ws_active_generation->try_lock();
  ASSERT_TRUE(held);
  auto opening = start_open(body("sess-1"));
  pass_marker_pause();
  ASSERT_TRUE(state().ws_active_generation->wait_for_waiting(1, 10s));
  auto live = std::async(std::launch::async, [&] { return run(send_audio_chunk(handle(), chunk(100))); });
  ASSERT_TRUE(tevra::testing::eventually([&] {
    return live.wait_for(0s) == std::future_status::ready || state().ws_writer->wait_for_waiting(1, 0ms);
  }));
  held.reset();
  ASSERT_TRUE(pass_pauses(opening));
  ASSERT_TRUE(opening.get());
  ASSERT_EQ(live.wait_for(10s), std::future_status::ready);
  send(100);
  ASSERT_TRUE(server.wait_for_frames(1, 5));
  EXPECT_EQ(offsets_received(1), (std::vector<std::uint64_t>{0, 100, 200, 300, 400}));
}

// An acknowledgement of samples never numbered is a fault of the service: taken, it would make
// the replay skip audio that never arrived.
TEST_F(AudioTest, AnAcknowledgementBeyondTheNumberedAudioIsIgnored) {
  ASSERT_TRUE(open());
  for (int i = 0; i < 3; ++i) send(100);
  ASSERT_TRUE(server.wait_for_frames(0, 3));
  server.send_text(0, R"({"type":"audio.ack","message":{"offset":301}})");
  server.send_text(0, R"({"type":"audio.ack","message":{"offset":300}})");
  ASSERT_TRUE(tevra::testing::eventually([&] { return read(state().last_acked_offset).has_value(); }));
  EXPECT_EQ(read(state().last_acked_offset), std::optional<std::uint64_t>(300));
  EXPECT_NE(debug_log().find("[WS-ACK] audio.ack ignoré : offset 301 au-delà des 300 échantillons numérotés"),
            std::string::npos);
  send(100);
  server.send_text(0, R"({"type":"audio.ack","message":{"offset":1000000000}})");
  ASSERT_TRUE(tevra::testing::eventually([&] { return debug_log().find("offset 1000000000") != std::string::npos; }));
  server.drop(0);
  ASSERT_TRUE(wait_for_event("ws-closed"));
  ASSERT_TRUE(open());
  ASSERT_TRUE(server.wait_for_frames(1, 1));
  EXPECT_EQ(offsets_received(1), (std::vector<std::uint64_t>{300}));
}

TEST_F(AudioTest, ASaturatedTakeBufferDropsItsOldestWithTheLine) {
  EXPECT_TRUE(run(start_audio_buffering(handle())));
  for (std::size_t i = 0; i < kTakeBufferLimit + 1; ++i) send(1);
  auto buffer = read(state().take_buffer);
  ASSERT_EQ(buffer.size(), kTakeBufferLimit);
  EXPECT_EQ(types::audio_frame_end_offset(buffer.front()), std::optional<std::uint64_t>(2));
  EXPECT_NE(debug_log().find("[AUDIO-BUF] tampon saturé : 1 tranche(s) ancienne(s) abandonnée(s)"),
            std::string::npos);
  EXPECT_TRUE(run(stop_audio_capture(handle())));
  EXPECT_NE(debug_log().find("[AUDIO-BUF] prise terminée : bufferisation désactivée (1500 tranches conservées pour "
                             "le prochain envoi, ws_connected=false)"),
            std::string::npos);
  EXPECT_EQ(read(state().take_buffer).size(), kTakeBufferLimit) << "stopping the take keeps its frames";
}

TEST_F(AudioTest, ThrottledLinesPassOncePerTwoWholeSeconds) {
  // The throttle is process-wide: move past whatever an earlier test wrote.
  clock().advance(1h);
  log_throttled(clock(), "line-a");
  clock().advance(1900ms);
  log_throttled(clock(), "line-b");
  clock().advance(100ms);
  log_throttled(clock(), "line-c");
  auto log = debug_log();
  EXPECT_NE(log.find("line-a"), std::string::npos);
  EXPECT_EQ(log.find("line-b"), std::string::npos);
  EXPECT_NE(log.find("line-c"), std::string::npos);
}

}  // namespace
}  // namespace tevra::transcription
