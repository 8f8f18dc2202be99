/*
 * Checks what the reader of a socket connection does with what the service sends: the events it
 * emits, the state it changes and the lines it logs. A test attaches a connection under a
 * generation number, makes the fake service send or hang up, then waits for an event or for the
 * reader's end before it looks at the results. The later tests cover the ways a connection can
 * end, including replacement by a newer generation and a close the application asked for.
 */
#include "tests/transcription/socket_fixture.hpp"

#include <functional>

#include <boost/beast/websocket/error.hpp>

namespace tevra::transcription {
namespace {

// Builds a silent frame: "OFFS", the offset as eight bytes with the lowest first, then two bytes
// per sample. For offset 500 the bytes after the tag are F4 01 and six zeros, and 500 samples make
// 1012 bytes in all.
types::AudioFrame frame_of(std::uint64_t offset, std::size_t samples) {
  types::AudioFrame f(12 + 2 * samples, 0);
  std::memcpy(f.data(), "OFFS", 4);
  for (int i = 0; i < 8; ++i) f[4 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  return f;
}

using ReaderTest = SocketTest;

TEST_F(ReaderTest, EachMessageKindBecomesItsEvent) {
  attach(1);
  const auto before = read(state().last_significant_message_at);
  // Puts a second between attaching and the messages, so the stamp compared at the end can be
  // strictly later.
  clock().advance(1s);
  server.send_text(0, R"({"type":"transcript.partial","message":{"transcript":"bonj","segment_id":"A"}})");
  server.send_text(0, R"({"type":"ping"})");
  server.send_text(0, R"({"type":"transcript","message":{"transcript":"bonjour","segment_id":"A"}})");
  server.send_text(0, R"({"type":"transcript.partial","message":{"transcript":"late","segment_id":"A"}})");
  server.send_text(0, R"({"type":"audio.all_processed"})");
  // The third "ws-message" is the last event expected, so the whole sequence has been recorded by
  // then.
  ASSERT_TRUE(wait_for_event("ws-message", 3));
  std::vector<std::pair<std::string, Json>> seen;
  for (auto& e : emitted()) seen.emplace_back(e.name, e.payload);
  // A final kind first sends an empty partial, which clears the preview, and only then its own
  // message. Texts are passed on as raw strings, not as parsed objects.
  const std::vector<std::pair<std::string, Json>> expected = {
      {"partial-transcript", Json("bonj")},
      {"ws-message", Json(R"({"type":"ping"})")},
      {"partial-transcript", Json("")},
      {"ws-message", Json(R"({"type":"transcript","message":{"transcript":"bonjour","segment_id":"A"}})")},
      // the partial of the finalized segment A is dropped
      {"partial-transcript", Json("")},
      {"audio-all-processed", Json(nullptr)},
      {"ws-message", Json(R"({"type":"audio.all_processed"})")},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_GT(read(state().last_significant_message_at), before);
}

TEST_F(ReaderTest, AServiceTextIsLoggedOnOneLine) {
  attach(1);
  // A line feed and U+2028 could each start a new line in the log. They must appear escaped, so
  // the text cannot pass for a log entry of its own.
  server.send_text(0, "{\"type\":\"x\"}\n[2026-01-01 00:00:00.000] [FORGED] ligne\u2028fin");
  ASSERT_TRUE(wait_for_event("ws-message"));
  const std::string log = debug_log();
  EXPECT_EQ(log.find("\n[2026-01-01 00:00:00.000] [FORGED]"), std::string::npos) << log;
  EXPECT_NE(log.find("preview={\"type\":\"x\"}\\n[2026-01-01 00:00:00.000] [FORGED] ligne\\u{2028}fin\n"), std::string::npos)
      << log;
}

TEST_F(ReaderTest, APingMessageMovesOnlyTheFrameInstant) {
  auto last_frame_at = attach(1);
  const auto significant = read(state().last_significant_message_at);
  // Separates the two instants: the ping must carry one of them to the new time and leave the
  // other three seconds behind.
  clock().advance(3s);
  server.send_text(0, R"({"type":"ping"})");
  ASSERT_TRUE(wait_for_event("ws-message"));
  EXPECT_EQ(read(state().last_significant_message_at), significant);
  EXPECT_EQ(run([](LastFrameAt l) -> runtime::Task<Instant> { co_return *co_await l->lock(); }(last_frame_at)),
            clock().now());
}

TEST_F(ReaderTest, AcknowledgementsOnlyGrowAndTrimTheRing) {
  attach(1);
  state().audio_sample_offset->store(1500);
  // Three frames cover samples 0 to 1500. The acknowledgement of 1000 drops the first two, which
  // end at 500 and 1000, and keeps the one that starts there.
  write(state().audio_ring, types::AudioRing{{clock().now(), frame_of(0, 500)},
                                             {clock().now(), frame_of(500, 500)},
                                             {clock().now(), frame_of(1000, 500)}});
  // One frame holding a whole sequence: the first value decides (an acknowledgement).
  server.send_text(0, R"({"type":"audio.ack","message":{"offset":1000}} {"type":"transcript"})");
  // Lower than the 1000 already held, so it changes nothing, is not logged and emits no message.
  server.send_text(0, R"({"type":"audio.ack","message":{"offset":800}})");
  server.send_text(0, R"({"type":"audio.ack","message":{"offset":-5}})");
  server.send_text(0, R"({"type":"audio.ack","message":{"offset":1.5}})");
  // Marks the end of the input: with the two unreadable acknowledgements it makes the three
  // messages awaited, so everything sent earlier has been handled.
  server.send_text(0, R"({"type":"done"})");
  ASSERT_TRUE(wait_for_event("ws-message", 3));
  EXPECT_EQ(read(state().last_acked_offset), std::optional<std::uint64_t>(1000));
  EXPECT_EQ(read(state().audio_ring).size(), 1u) << "frames the service holds leave the ring";
  // Unreadable acknowledgements are ordinary text frames.
  auto messages = emitted("ws-message");
  EXPECT_EQ(messages[0].payload, Json(R"({"type":"audio.ack","message":{"offset":-5}})"));
  EXPECT_EQ(messages[1].payload, Json(R"({"type":"audio.ack","message":{"offset":1.5}})"));
  auto log = debug_log();
  EXPECT_NE(log.find("[WS-ACK] audio.ack → offset traité=1000"), std::string::npos);
  EXPECT_EQ(log.find("offset traité=800"), std::string::npos);
}

struct CloseTest : ReaderTest {
  // Takes the closing step as a function because the connection has to be attached before the
  // service can close it. Whichever way it closes, one event with the code is expected, no error,
  // and neither the connected flag nor the writer may remain.
  void expect_close_reported(const std::function<void()>& close, std::uint64_t reported) {
    attach(7);
    close();
    ASSERT_TRUE(reader_ended());
    auto closed = emitted("ws-closed");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].payload, Json::parse(fmt::format(R"({{"code":{}}})", reported)));
    EXPECT_TRUE(emitted("ws-error").empty());
    EXPECT_FALSE(read(state().ws_connected));
    EXPECT_FALSE(read(state().ws_writer).has_value());
  }
};

TEST_F(CloseTest, ACloseFrameWithACodeReportsThatCode) {
  expect_close_reported([&] { server.close(0, 4001, "bye"); }, 4001);
}
TEST_F(CloseTest, ACloseFrameWithoutCodeReportsANormalClosure) {
  expect_close_reported([&] { server.close(0, std::nullopt); }, 1000);
}
// The service's close frame decides, whatever the service does after it: data behind it, no
// answer to our close, the TLS teardown cut short.
TEST_F(CloseTest, ACloseFrameDecidesWhateverTheServiceDoesAfterIt) {
  expect_close_reported([&] { server.close_and_misbehave(0, 4001, "bye", "late", true); }, 4001);
  EXPECT_NE(debug_log().find(R"([WS-CLOSE] fermeture reçue du serveur (code=4001, reason="bye", gen=7))"),
            std::string::npos)
      << debug_log();
}

TEST_F(ReaderTest, AnAbruptDropIsAnErrorThenAClose) {
  attach(1);
  server.drop(0);
  ASSERT_TRUE(reader_ended());
  auto events = emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "ws-error");
  // 1006 is the WebSocket code for a connection lost without a close frame; it is reported locally
  // and never sent by a peer.
  EXPECT_EQ(events[0].payload["code"], 1006);
  EXPECT_TRUE(events[0].payload["reason"].is_string());
  EXPECT_EQ(events[1].name, "ws-closed");
  EXPECT_EQ(events[1].payload, Json::parse(R"({"code":1006})"));
  EXPECT_NE(debug_log().find("[WS-ERROR] lecture WS en échec (→ code 1006) : "), std::string::npos);
  EXPECT_FALSE(read(state().ws_connected));
}

// The client ends the link for the service's fault (a message over the limit, a text that is
// not UTF-8): the front end and the log are told that fault, not how the TLS teardown after it
// went.
TEST_F(ReaderTest, AProtocolFaultOfTheServiceIsReportedByItsCause) {
  using WsError = boost::beast::websocket::error;
  struct Case {
    const char* name;
    std::function<void(std::size_t)> send;  // on this connection of the fake
    WsError cause;
  };
  // The first message is one byte over the limit. In the second, the byte E9 opens a three-byte
  // UTF-8 sequence but a quote follows, so the text is invalid.
  const Case cases[] = {
      {"a message over the limit",
       [&](std::size_t i) { server.send_text(i, std::string(net::kWsReadMessageLimit + 1, ' ')); },
       WsError::message_too_big},
      {"a text that is not UTF-8", [&](std::size_t i) { server.send_raw_frame(i, 0x1, "{\"type\":\"caf\xe9\"}"); },
       WsError::bad_frame_payload},
  };
  // Serves as the fake's connection index and, once incremented, as the number of errors and
  // closes expected so far, since events add up over the cases.
  std::size_t connection = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    attach(connection + 1);
    c.send(connection++);
    ASSERT_TRUE(reader_ended());
    const std::string cause = boost::system::error_code(c.cause).message();
    auto errors = emitted("ws-error");
    ASSERT_EQ(errors.size(), connection);
    EXPECT_EQ(errors.back().payload, (Json{{"code", 1006}, {"reason", cause}}));
    auto closed = emitted("ws-closed");
    ASSERT_EQ(closed.size(), connection);
    EXPECT_EQ(closed.back().payload, Json::parse(R"({"code":1006})"));
    // The line feed right after the cause shows that nothing about the teardown was appended.
    EXPECT_NE(debug_log().find("[WS-ERROR] lecture WS en échec (→ code 1006) : " + cause + "\n"), std::string::npos)
        << debug_log();
  }
}

TEST_F(ReaderTest, AnOlderConnectionEndsSilentlyAndLeavesTheNewerOneAlone) {
  attach(1);
  // The reader attached under generation 1 is now outdated. If it still reported its end, the
  // front end would take the newer connection for closed.
  state().ws_generation->store(2);  // a newer opening
  write(state().ws_writer, std::optional<std::shared_ptr<net::WsWriter>>());
  server.close(0, 4001);
  ASSERT_TRUE(reader_ended());
  EXPECT_TRUE(emitted().empty());
  EXPECT_TRUE(read(state().ws_connected)) << "the newer connection's flag is not touched";
}

TEST_F(ReaderTest, ACloseRequestedByTheApplicationEndsItWithoutEvent) {
  attach(1);
  write(state().ws_closing, true);
  // Arrives after the closing flag is set, so it must not be forwarded. Unlike an outdated reader,
  // this one still clears the connected flag.
  server.send_text(0, R"({"type":"transcript"})");
  ASSERT_TRUE(reader_ended());
  EXPECT_TRUE(emitted().empty());
  EXPECT_FALSE(read(state().ws_connected));
}

}  // namespace
}  // namespace tevra::transcription
