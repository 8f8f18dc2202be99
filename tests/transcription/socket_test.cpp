/*
 * Drives the transcription socket against a fake server and checks four traces of every step: the
 * returned result, the emitted events, the debug log and the shared state. An opening that gets as
 * far as connecting takes the next generation number, and closing compares that number with the
 * current one to tell an outdated request from a valid one. Audio waits in a ring until it is
 * acknowledged, so a new connection first replays the ring and then sends an end of stream left
 * over from a dead link. Time limits run on a manual clock, so a test must see the sleeper
 * registered before it advances the time.
 */
#include "tests/transcription/socket_fixture.hpp"
#include "transcription/audio.hpp"

#include "auth/token_store.hpp"
#include "tests/support/eventually.hpp"

namespace tevra::transcription {
namespace {

using Kind = WsFrameRecord::Kind;

// Builds the expected wire form of an audio frame: "OFFS", the offset in eight bytes, then two
// zero bytes per sample. With 10 samples the frame has 12 + 20 = 32 bytes. Tests that send samples
// other than zero can compare just the 12-byte header.
types::AudioFrame socket_frame_of(std::uint64_t offset, std::size_t samples) {
  types::AudioFrame f(12 + 2 * samples, 0);
  std::memcpy(f.data(), "OFFS", 4);
  // The lowest byte goes first: offset 74 gives 0x4a in f[4] and zeros in f[5] to f[11].
  for (int i = 0; i < 8; ++i) f[4 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  return f;
}

TEST_F(SocketTest, FirstOpeningAnswersOneConnectsAndReportsIt) {
  auto gen = open();
  ASSERT_TRUE(gen) << gen.error();
  EXPECT_EQ(*gen, 1u);
  ASSERT_TRUE(wait_for_event("ws-opened"));
  EXPECT_EQ(emitted("ws-opened")[0].payload, Json(1));
  EXPECT_EQ(run(is_websocket_connected(handle())).value(), Json(true));
  EXPECT_EQ(read(state().ws_active_generation), 1u);
  EXPECT_FALSE(read(state().ws_closing));
  // Searching backwards from position 0 makes this a prefix test, so further query parameters may
  // follow the language.
  EXPECT_EQ(server.target(0).rfind("/ws/transcribe/sess-1?token=tok-a0&user_uuid=user-1&language=fr", 0), 0u)
      << server.target(0);
  EXPECT_NE(debug_log().find("[WS-LIFECYCLE] WS connecté (gen=1)"), std::string::npos);
  EXPECT_EQ(debug_log().find("tok-a0"), std::string::npos) << "the token is never logged";
}

TEST_F(SocketTest, WithoutTokensNothingChanges) {
  ASSERT_TRUE(auth::erase_tokens(handle()));
  // Called directly and not through open(), because there is no pause to pass when the tokens are
  // missing. The generation counter is still 0 afterwards, unlike after a refused connection,
  // which consumes a number.
  auto gen = run(open_transcription_socket(handle(), body()));  // fails before the pause
  ASSERT_FALSE(gen);
  EXPECT_EQ(gen.error(), "Token non trouvé, veuillez vous reconnecter");
  EXPECT_EQ(state().ws_generation->load(), 0u);
  EXPECT_TRUE(emitted().empty());
}

TEST_F(SocketTest, ReopeningKeepsTheRingForTheSameSessionAndCarriesItsUnacknowledgedAudioToAnother) {
  ASSERT_TRUE(open(body("sess-1")));
  // The two frames cover samples 64 to 73 and 74 to 83. An acknowledgement at 64 reaches the start
  // of the first one, so neither is acknowledged yet and both must be replayed.
  write(state().last_acked_offset, std::optional<std::uint64_t>(64));
  write(state().audio_ring, types::AudioRing{{clock().now(), socket_frame_of(64, 10)}, {clock().now(), socket_frame_of(74, 10)}});

  auto same = open(body("sess-1"));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, 2u);
  EXPECT_NE(debug_log().find("[WS-RING] Reconnexion session sess-1 → anneau conservé (2 tranches à rejouer)"),
            std::string::npos);
  EXPECT_EQ(read(state().last_acked_offset), std::optional<std::uint64_t>(64));
  // The kept ring is replayed on the new connection.
  ASSERT_TRUE(server.wait_for_frames(1, 2));
  EXPECT_EQ(server.frames(1)[0].data, bytes_text(socket_frame_of(64, 10)));
  EXPECT_EQ(server.frames(1)[1].data, bytes_text(socket_frame_of(74, 10)));

  // The service acknowledged the first frame; a new session gets the second, and the old
  // session's acknowledgement no longer counts.
  ASSERT_TRUE(read(state().last_acked_offset).has_value());
  // 84 is 74 + 10, the end of the second frame. The ring was written directly by the test, so the
  // sample counter has to be brought level with it by hand.
  state().audio_sample_offset->store(84);
  server.send_text(1, R"({"type":"audio.ack","message":{"offset":74}})");
  // The acknowledgement arrives on the reader's side at its own pace. Opening the next session
  // before it is applied could carry the frame at 64 over as well.
  ASSERT_TRUE(tevra::testing::eventually(
      [&] { return read(state().last_acked_offset) == std::optional<std::uint64_t>(74); }));
  auto other = open(body("sess-2"));
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, 3u);
  // Acknowledged offsets belong to one session. Had 74 been kept, it would stand for audio that
  // the new session never confirmed.
  EXPECT_FALSE(read(state().last_acked_offset).has_value());
  EXPECT_EQ(read(state().ring_session_uuid), std::optional<std::string>("sess-2"));
  EXPECT_NE(debug_log().find("[WS-RING] Nouvelle session sess-2 → anneau audio purgé de l'acquitté ("), std::string::npos);
  ASSERT_TRUE(server.wait_for_frames(2, 1));
  EXPECT_EQ(server.frames(2)[0].data, bytes_text(socket_frame_of(74, 10)));
  // The writer that the second opening installed got a close frame from the third.
  ASSERT_TRUE(server.wait_for_frames(1, 3));
  EXPECT_EQ(server.frames(1)[2].kind, Kind::close);
  EXPECT_NE(debug_log().find("[WS-LIFECYCLE] WS connecté (gen=3)"), std::string::npos);
}

TEST_F(SocketTest, AFailedConnectionReportsCode1006AndLeavesTheSocketDown) {
  ASSERT_TRUE(open());
  server.set_mode(FakeWsServer::Mode::refuse);
  auto failed = open();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Erreur connexion WebSocket: ", 0), 0u) << failed.error();
  auto closed = emitted("ws-closed");
  // One event for two openings: the failure reports itself, while replacing the first connection
  // stays silent.
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].payload, Json::parse(R"({"code":1006})"));
  EXPECT_NE(debug_log().find("[WS-CONNECT] échec de connexion au serveur : "), std::string::npos);
  // The previous writer was removed: the socket must not claim to be connected.
  EXPECT_EQ(run(is_websocket_connected(handle())).value(), Json(false));
  EXPECT_FALSE(read(state().ws_writer).has_value());
  server.set_mode(FakeWsServer::Mode::accept);
  auto again = open();
  ASSERT_TRUE(again);
  // The first opening took 1 and the refused one took 2.
  EXPECT_EQ(*again, 3u) << "a failed connection uses up its generation";
}

TEST_F(SocketTest, AConnectionThatNeverCompletesFailsAtTheLimit) {
  FakeWsServer silent({FakeWsServer::Mode::stall, false});
  ScopedSocketTarget to_silent({silent.base_url() + "/ws/transcribe", silent.ca_pem()});
  auto future = start_open(body());
  pass_marker_pause();
  ASSERT_TRUE(silent.wait_for_connections(1));
  // The limit must already be waiting on the manual clock. Advancing earlier would move the time
  // with nobody asleep, and the limit would then start from the later instant.
  ASSERT_TRUE(clock().wait_for_sleepers(1));
  // Real time alone must not end the attempt; these 20 ms show that the result depends on the
  // manual clock.
  EXPECT_EQ(future.wait_for(20ms), std::future_status::timeout);
  clock().advance(kConnectLimit);
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("15 s"), std::string::npos) << result.error();
  EXPECT_TRUE(wait_for_event("ws-closed"));
}

TEST_F(SocketTest, AServerWithAnUntrustedCertificateIsRefused) {
  FakeWsServer impostor({FakeWsServer::Mode::accept, true});
  ScopedSocketTarget to_impostor({impostor.base_url() + "/ws/transcribe", impostor.ca_pem()});
  auto result = open();
  ASSERT_FALSE(result);
  // The refusal has to be recognisable as a TLS failure in the error text, and it is announced
  // with the same event as other failed connections.
  EXPECT_NE(result.error().find("TLS"), std::string::npos) << result.error();
  EXPECT_TRUE(wait_for_event("ws-closed"));
}

TEST_F(SocketTest, MarkersGoOutAsTheirExactBytes) {
  // Without a socket a marker goes nowhere, and says so.
  EXPECT_EQ(run(send_correlation_id(handle(), "x")), Result<Json>(std::unexpected("send_correlation_id error: WebSocket non connecté")));
  EXPECT_EQ(run(end_correlation_id(handle(), "x")), Result<Json>(std::unexpected("end_correlation_id error: WebSocket non connecté")));
  // The call reports an error and yet the request is remembered: it becomes the first frame of the
  // next connection. The two correlation markers refused above are not kept, which the count of
  // exactly five frames proves.
  EXPECT_EQ(run(send_ending_session(handle())), Result<Json>(std::unexpected("WebSocket non connecté")));
  EXPECT_NE(debug_log().find("[AUDIO-SEND] envoi EOF impossible : WebSocket non connecté"), std::string::npos);
  ASSERT_TRUE(open());
  EXPECT_TRUE(run(send_correlation_id(handle(), "id-1")));
  EXPECT_TRUE(run(end_correlation_id(handle(), "é")));
  EXPECT_TRUE(run(send_correlation_id(handle(), "")));
  EXPECT_TRUE(run(send_ending_session(handle())));
  ASSERT_TRUE(server.wait_for_frames(0, 5));
  auto frames = server.frames(0);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].data, "EOF") << "the end of stream asked without a socket comes after the replay";
  EXPECT_EQ(frames[1].data, "CORRid-1");
  // The identifier follows the prefix as raw UTF-8, with no separator or escaping: "é" becomes the
  // two bytes C3 A9. An empty identifier leaves the bare prefix, as in the next frame.
  EXPECT_EQ(frames[2].data, "ENDCORR\xc3\xa9");
  EXPECT_EQ(frames[3].data, "CORR");
  EXPECT_EQ(frames[4].data, "EOF");
  for (const auto& f : frames) EXPECT_EQ(f.kind, Kind::binary);
}

// The keep-alive declared the link dead but left its writer in place: a marker written there
// would go nowhere. The end of stream then waits for the next connection, behind its replay.
TEST_F(SocketTest, OnALinkDeclaredDeadMarkersFailAndTheEndOfStreamFollowsTheNextReplay) {
  ASSERT_TRUE(open());
  EXPECT_TRUE(run(send_audio_chunk(handle(), std::vector<std::int16_t>(10, 1))));
  ASSERT_TRUE(server.wait_for_frames(0, 1));
  server.silence(0);
  write(state().ws_connected, false);  // what the keep-alive does when it gives up
  EXPECT_EQ(run(send_correlation_id(handle(), "x")),
            Result<Json>(std::unexpected("send_correlation_id error: WebSocket non connecté")));
  EXPECT_EQ(run(end_correlation_id(handle(), "x")),
            Result<Json>(std::unexpected("end_correlation_id error: WebSocket non connecté")));
  // Audio is accepted where markers are refused, because a frame can wait in the ring for the next
  // connection. This one starts at sample 10, right after the ten samples of the first chunk.
  EXPECT_TRUE(run(send_audio_chunk(handle(), std::vector<std::int16_t>(10, 2))));
  EXPECT_EQ(run(send_ending_session(handle())), Result<Json>(std::unexpected("WebSocket non connecté")));
  auto reopened = start_open(body());
  // Opening again first closes the old writer and waits for the peer's answer up to the close
  // limit, so the clock has to be taken past that wait as well.
  ASSERT_TRUE(pass_pauses(reopened, kCloseLimit));  // the silent peer never answers the close
  ASSERT_TRUE(reopened.get());
  ASSERT_TRUE(server.wait_for_frames(1, 3));
  auto frames = server.frames(1);
  ASSERT_EQ(frames.size(), 3u);
  // The frame the silent link swallowed, the one held, then the end of stream.
  EXPECT_EQ(frames[0].data.substr(0, 12), bytes_text(socket_frame_of(0, 0)));
  EXPECT_EQ(frames[1].data.substr(0, 12), bytes_text(socket_frame_of(10, 0)));
  EXPECT_EQ(frames[2].data, "EOF");
  server.drop(0);
}

TEST_F(SocketTest, CloseOfAnOlderGenerationIsIgnoredAndTheCurrentOneCloses) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(open());  // generation 2
  EXPECT_EQ(run(close_websocket(handle(), 1u)).value(), Json(nullptr));
  EXPECT_NE(debug_log().find("[WS-LIFECYCLE] fermeture WS ignorée : génération obsolète (gen=1)"), std::string::npos);
  EXPECT_EQ(run(is_websocket_connected(handle())).value(), Json(true));

  // Set beforehand so that the check below can show that closing resets it.
  write(state().take_in_progress, true);
  EXPECT_EQ(run(close_websocket(handle(), 2u)).value(), Json(nullptr));
  EXPECT_EQ(run(is_websocket_connected(handle())).value(), Json(false));
  EXPECT_TRUE(read(state().ws_closing));
  EXPECT_FALSE(read(state().take_in_progress));
  EXPECT_FALSE(read(state().ws_writer).has_value());
  ASSERT_TRUE(server.wait_for_frames(1, 1));
  EXPECT_EQ(server.frames(1)[0].kind, Kind::close);
  EXPECT_FALSE(server.frames(1)[0].code.has_value());
  // A second close finds no writer and still answers null; the reader ended without an event.
  EXPECT_EQ(run(close_websocket(handle(), 2u)).value(), Json(nullptr));
  // A close asked for by the application is not reported as a lost connection, so no event may
  // appear even though the reader has ended.
  EXPECT_TRUE(emitted("ws-closed").empty());
}

TEST_F(SocketTest, CloseWithoutGenerationIsSkippedWhileANewerOpeningIsUnderWay) {
  ASSERT_TRUE(open());
  server.set_mode(FakeWsServer::Mode::refuse);
  ASSERT_FALSE(open());  // generation 2 never connected: active stays 1
  // Without a number to compare, the close looks at the active generation, 1, against the newest
  // one handed out, 2. They differ, so it must leave the state alone and still answer null.
  EXPECT_EQ(run(close_websocket(handle(), std::nullopt)).value(), Json(nullptr));
  EXPECT_NE(debug_log().find("[WS-LIFECYCLE] fermeture WS ignorée : session plus récente (current=2)"),
            std::string::npos);
  EXPECT_FALSE(read(state().ws_closing));
}

}  // namespace
}  // namespace tevra::transcription
