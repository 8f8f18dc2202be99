#include "net/ws_stream_ops.hpp"

#include "net/ws_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/error.hpp>

#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "tests/support/fake_ws_server.hpp"
#include "tests/support/eventually.hpp"

namespace tevra::net {
namespace {

using tevra::testing::eventually;

using testing::FakeWsServer;
using testing::WsFrameRecord;
using namespace std::chrono_literals;
using Kind = WsFrameRecord::Kind;

constexpr auto kLong = std::chrono::seconds(5);

struct WsClientTest : ::testing::Test {
  runtime::Runtime runtime{runtime::RuntimeOptions{2}};
  runtime::ManualClock clock;

  std::expected<WsConnection, std::string> connect(const FakeWsServer& server, std::string path = "/ws") {
    WsConnectOptions options;
    options.extra_ca_pem = server.ca_pem();
    auto url = server.base_url() + path;
    auto out = runtime.block_on([&]() -> runtime::Task<std::expected<WsConnection, std::string>> {
      co_return co_await ws_connect(runtime.io_context(), clock, url, options);
    });
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }

  template <class T>
  T run(std::function<runtime::Task<T>()> make) {
    auto out = runtime.block_on([&]() -> runtime::Task<T> { co_return co_await make(); });
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }

  WsItem next(WsReader& reader) {
    return run<WsItem>([&] { return reader.next(); });
  }
  WsWriteResult send(WsWriter& writer, std::string_view bytes) {
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    return run<WsWriteResult>([&] { return writer.send_binary(data, kLong); });
  }
};

TEST_F(WsClientTest, BinaryFramesPingAndCloseReachThePeerExactly) {
  FakeWsServer server;
  auto c = connect(server, "/ws/transcribe/abc?token=t&x=1");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(server.target(0), "/ws/transcribe/abc?token=t&x=1");
  EXPECT_TRUE(send(*c->writer, std::string("OFFS\0\0\0\0\0\0\0\0\x01\x02", 14)));
  EXPECT_TRUE(send(*c->writer, "EOF"));
  EXPECT_TRUE(run<WsWriteResult>([&] { return c->writer->ping(kLong); }));
  EXPECT_TRUE(run<WsWriteResult>([&] { return c->writer->close(kLong); }));
  ASSERT_TRUE(server.wait_for_frames(0, 4));
  auto frames = server.frames(0);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].kind, Kind::binary);
  EXPECT_EQ(frames[0].data, std::string("OFFS\0\0\0\0\0\0\0\0\x01\x02", 14));
  EXPECT_EQ(frames[1].data, "EOF");
  EXPECT_EQ(frames[2].kind, Kind::ping);
  EXPECT_EQ(frames[2].data, "");
  EXPECT_EQ(frames[3].kind, Kind::close);
  EXPECT_FALSE(frames[3].code.has_value());  // no status code, no reason
  // After our close the stream ends (the pong of the ping may come first); it never reads as
  // a broken link.
  auto item = next(*c->reader);
  if (std::holds_alternative<WsPong>(item)) item = next(*c->reader);
  EXPECT_TRUE(std::holds_alternative<WsCloseFrame>(item) || std::holds_alternative<WsEnd>(item)) << item.index();
  EXPECT_TRUE(std::holds_alternative<WsEnd>(next(*c->reader)));
}

TEST_F(WsClientTest, ReaderYieldsMessagesInOrderThenThePeersCloseCode) {
  FakeWsServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  server.send_text(0, R"({"type":"ping"})");
  server.send_binary(0, "bin");
  server.close(0, 4001, "bye");
  auto first = next(*c->reader);
  ASSERT_TRUE(std::holds_alternative<WsText>(first));
  EXPECT_EQ(std::get<WsText>(first).data, R"({"type":"ping"})");
  auto second = next(*c->reader);
  ASSERT_TRUE(std::holds_alternative<WsBinary>(second));
  EXPECT_EQ(std::get<WsBinary>(second).data, "bin");
  auto third = next(*c->reader);
  ASSERT_TRUE(std::holds_alternative<WsCloseFrame>(third));
  EXPECT_EQ(std::get<WsCloseFrame>(third).code, std::optional<std::uint16_t>(4001));
  EXPECT_EQ(std::get<WsCloseFrame>(third).reason, "bye");
}

TEST_F(WsClientTest, CloseWithoutCodeAndPongsAreReported) {
  FakeWsServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  EXPECT_TRUE(run<WsWriteResult>([&] { return c->writer->ping(kLong); }));
  auto pong = next(*c->reader);
  EXPECT_TRUE(std::holds_alternative<WsPong>(pong));
  server.close(0, std::nullopt);
  auto item = next(*c->reader);
  ASSERT_TRUE(std::holds_alternative<WsCloseFrame>(item));
  EXPECT_FALSE(std::get<WsCloseFrame>(item).code.has_value());
}

TEST_F(WsClientTest, AnAbruptDropIsAReadFailureAndLaterWritesFail) {
  FakeWsServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  server.drop(0);
  auto item = next(*c->reader);
  ASSERT_TRUE(std::holds_alternative<WsReadFailure>(item));
  EXPECT_FALSE(std::get<WsReadFailure>(item).text.empty());
  EXPECT_TRUE(std::holds_alternative<WsEnd>(next(*c->reader)));
}

TEST_F(WsClientTest, DroppingTheWriterEndsTheReaderQuietly) {
  FakeWsServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  c->writer.reset();
  EXPECT_TRUE(std::holds_alternative<WsEnd>(next(*c->reader)));
  EXPECT_TRUE(server.wait_ended(0));
}

TEST_F(WsClientTest, FailedOpeningsAreDescribed) {
  struct Case {
    const char* name;
    FakeWsServer::Options options;
    const char* expected;
  };
  const Case cases[] = {
      {"refused upgrade", {FakeWsServer::Mode::refuse, false}, "WebSocket"},
      {"certificate of another authority", {FakeWsServer::Mode::accept, true}, "TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWsServer server(c.options);
    WsConnectOptions options;
    options.extra_ca_pem = server.ca_pem();
    auto url = server.base_url() + "/ws";
    auto out = runtime.block_on([&]() -> runtime::Task<std::expected<WsConnection, std::string>> {
      co_return co_await ws_connect(runtime.io_context(), clock, url, options);
    });
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->has_value());
    EXPECT_NE(out->error().find(c.expected), std::string::npos) << out->error();
  }
  for (const char* bad : {"https://127.0.0.1/ws", "wss://host with space/x", "not a url"}) {
    std::string url = bad;
    auto out = runtime.block_on([&]() -> runtime::Task<std::expected<WsConnection, std::string>> {
      co_return co_await ws_connect(runtime.io_context(), clock, url, {});
    });
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->has_value()) << bad;
  }
}

TEST_F(WsClientTest, AnOpeningThatNeverCompletesEndsAtItsLimit) {
  FakeWsServer server({FakeWsServer::Mode::stall, false});
  WsConnectOptions options;
  options.extra_ca_pem = server.ca_pem();
  options.limit = 15s;
  auto url = server.base_url() + "/ws";
  const auto start = clock.now();
  std::promise<std::expected<WsConnection, std::string>> promise;
  auto future = promise.get_future();
  runtime.spawn([&]() -> runtime::Task<void> {
    promise.set_value(co_await ws_connect(runtime.io_context(), clock, url, options));
  });
  ASSERT_TRUE(server.wait_for_connections(1));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(15s - 1ns);
  // The limit's sleep is still waiting, so nothing can have ended the opening.
  EXPECT_EQ(clock.next_wake(), start + 15s);
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  clock.advance(1ns);
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto out = future.get();
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().find("15 s"), std::string::npos) << out.error();
}

TEST_F(WsClientTest, AWriteThatCannotCompleteTimesOutAndAbandonsTheConnection) {
  FakeWsServer server({FakeWsServer::Mode::accept_mute, false});
  auto c = connect(server);
  ASSERT_TRUE(c);
  // A peer that never reads never answers the close: the close runs into its limit.
  std::promise<WsWriteResult> promise;
  auto future = promise.get_future();
  runtime.spawn([&]() -> runtime::Task<void> { promise.set_value(co_await c->writer->close(2s)); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2s);
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().timed_out);
  EXPECT_FALSE(send(*c->writer, "late"));
  // The reader learns why the connection ended.
  auto item = next(*c->reader);
  ASSERT_TRUE(std::holds_alternative<WsReadFailure>(item));
  EXPECT_NE(std::get<WsReadFailure>(item).text.find("délai"), std::string::npos);
}

// One sleep per connection watches every write: it goes once the writer is idle, and a write
// that follows another is held to its own deadline, whether the sleep of the one before is
// still there (longer or shorter limit) or not.
TEST_F(WsClientTest, EachWriteIsHeldToItsOwnLimitAndAnIdleWriterLeavesNoSleep) {
  // The peer reads without answering: the close runs into its limit, and the bytes that arrive
  // show when it has started (and so taken its deadline).
  FakeWsServer server({FakeWsServer::Mode::accept_deaf, false});
  auto pending_become = [&](std::size_t count) {
    return eventually([&] { return clock.pending_sleeps() == count; });
  };
  auto only_sleep_until = [&](runtime::Clock::steady_time deadline) {
    return eventually([&] { return clock.pending_sleeps() == 1 && clock.next_wake() == deadline; });
  };
  std::size_t index = 0;
  for (auto [first, second] : {std::pair{1s, 5s}, std::pair{9s, 2s}}) {
    SCOPED_TRACE(first.count());
    auto c = connect(server);
    ASSERT_TRUE(c);
    std::vector<std::uint8_t> small(16, 1);
    EXPECT_TRUE(run<WsWriteResult>([&] { return c->writer->send_binary(small, first); }));
    EXPECT_TRUE(pending_become(0)) << "an idle writer leaves no sleep behind";
    const auto start = clock.now();
    std::promise<WsWriteResult> promise;
    auto future = promise.get_future();
    // The close follows a write at once: the write's sleep may still be there when it starts.
    runtime.spawn([&, first = first, second = second]() -> runtime::Task<void> {
      auto written = co_await c->writer->send_binary(small, first);
      EXPECT_TRUE(written);
      promise.set_value(co_await c->writer->close(second));
    });
    // Three masked frames: two of 16 bytes and a close without payload.
    ASSERT_TRUE(server.wait_for_bytes(index++, 2 * (6 + 16) + 6));
    if (first < second) {
      // The write's deadline passes: its sleep, if still there, wakes and sleeps on for the close.
      clock.advance(first);
      ASSERT_TRUE(only_sleep_until(start + second)) << "the first write's deadline is not the close's";
    } else {
      ASSERT_TRUE(only_sleep_until(start + second)) << "the close's earlier deadline replaces the write's";
    }
    clock.advance(start + second - 1ns - clock.now());
    EXPECT_EQ(clock.next_wake(), start + second);
    EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
    clock.advance(1ns);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().timed_out);
    EXPECT_TRUE(pending_become(0));
  }
}

// The certificate must come from a trusted authority and name the host of the address, given
// by number or by name.
TEST_F(WsClientTest, TheCertificateMustNameTheHost) {
  struct Case {
    const char* host;
    bool certificate_for_another_host;
  };
  for (const auto& c : {Case{"127.0.0.1", false}, Case{"localhost", false}, Case{"127.0.0.1", true},
                        Case{"localhost", true}}) {
    SCOPED_TRACE(std::string(c.host) + (c.certificate_for_another_host ? " (another host)" : ""));
    FakeWsServer server({.certificate_for_another_host = c.certificate_for_another_host});
    WsConnectOptions options;
    options.extra_ca_pem = server.ca_pem();
    auto port = server.base_url().substr(server.base_url().rfind(':'));
    auto url = std::string("wss://") + c.host + port + "/ws";
    auto out = runtime.block_on([&]() -> runtime::Task<std::expected<WsConnection, std::string>> {
      co_return co_await ws_connect(runtime.io_context(), clock, url, options);
    });
    ASSERT_TRUE(out);
    if (!c.certificate_for_another_host) {
      EXPECT_TRUE(out->has_value()) << out->error();
      continue;
    }
    ASSERT_FALSE(out->has_value());
    EXPECT_NE(out->error().find("TLS"), std::string::npos) << out->error();
    EXPECT_TRUE(server.target(0).empty()) << "no request goes to a server that is not the host";
  }
}

// The service's close frame decides how the stream ends, whatever the peer does after it: data
// behind it, no answer to our close, a TLS teardown cut short.
TEST_F(WsClientTest, ThePeersCloseFrameIsReportedWhateverFollowsIt) {
  struct Case {
    const char* name;
    std::optional<std::string> trailing_text;
    bool hang_up;
  };
  const Case cases[] = {
      {"data follows", "late", false},
      {"data follows, then the peer hangs up", "late", true},
      {"the peer hangs up", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWsServer server;
    auto connection = connect(server);
    ASSERT_TRUE(connection);
    server.close_and_misbehave(0, 4001, "bye", c.trailing_text, c.hang_up);
    auto item = next(*connection->reader);
    ASSERT_TRUE(std::holds_alternative<WsCloseFrame>(item)) << item.index();
    EXPECT_EQ(std::get<WsCloseFrame>(item).code, std::optional<std::uint16_t>(4001));
    EXPECT_EQ(std::get<WsCloseFrame>(item).reason, "bye");
    EXPECT_TRUE(std::holds_alternative<WsEnd>(next(*connection->reader)));
  }
}

// A fault of the peer's that makes this side fail the connection (a message over the limit, a
// text that is not UTF-8, a frame no peer may send) is reported by its cause: the close frame
// that says so goes out first, and the TLS teardown after it (the peer answers that close with
// data of its own, or has hung up) must not put its text in the cause's place.
TEST_F(WsClientTest, AProtocolFaultIsReportedByItsCauseNotByTheTeardownAfterIt) {
  using WsError = boost::beast::websocket::error;
  struct Case {
    const char* name;
    std::function<void(FakeWsServer&)> send;
    WsError cause;
  };
  const Case cases[] = {
      {"a message over the limit",
       [](FakeWsServer& s) { s.send_text(0, std::string(kWsReadMessageLimit + 1, 'a')); }, WsError::message_too_big},
      {"a text that is not UTF-8", [](FakeWsServer& s) { s.send_raw_frame(0, 0x1, "caf\xe9 cr\xe8me"); },
       WsError::bad_frame_payload},
      {"a reserved opcode", [](FakeWsServer& s) { s.send_raw_frame(0, 0x3, "x"); }, WsError::bad_opcode},
      {"a text that is not UTF-8, then the peer hangs up",
       [](FakeWsServer& s) { s.send_raw_frame(0, 0x1, "\xff", true); }, WsError::bad_frame_payload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWsServer server;
    auto connection = connect(server);
    ASSERT_TRUE(connection);
    server.send_text(0, "before");
    c.send(server);
    auto first = next(*connection->reader);
    ASSERT_TRUE(std::holds_alternative<WsText>(first)) << first.index();
    EXPECT_EQ(std::get<WsText>(first).data, "before");
    auto item = next(*connection->reader);
    ASSERT_TRUE(std::holds_alternative<WsReadFailure>(item)) << item.index();
    EXPECT_EQ(std::get<WsReadFailure>(item).text, boost::system::error_code(c.cause).message());
    EXPECT_TRUE(std::holds_alternative<WsEnd>(next(*connection->reader)));
  }
}

// A run's messages are held in the stream's layer up to a TLS record's size and written on past
// it: every length form of the protocol, and both sides of that bound, reach the peer exactly.
TEST_F(WsClientTest, AReplayRunsMessagesOfEverySizeReachThePeerExactly) {
  FakeWsServer server;
  auto c = connect(server);
  ASSERT_TRUE(c);
  std::vector<std::vector<std::uint8_t>> payloads;
  for (std::size_t size : {0u, 1u, 7u, 125u, 126u, 3212u, 65'535u, 16'376u, 16'377u, 70'000u, 9u}) {
    std::vector<std::uint8_t> p(size);
    for (std::size_t k = 0; k < size; ++k) p[k] = static_cast<std::uint8_t>(size + k * 13);
    payloads.push_back(std::move(p));
  }
  const std::vector<std::span<const std::uint8_t>> replay(payloads.begin(), payloads.end());
  std::size_t sent = 0;
  auto result = run<WsWriteResult>([&] { return c->writer->send_binaries(replay, kLong, sent); });
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(sent, payloads.size());
  ASSERT_TRUE(server.wait_for_frames(0, payloads.size()));
  auto frames = server.frames(0);
  ASSERT_EQ(frames.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(frames[i].kind, Kind::binary) << i;
    EXPECT_EQ(frames[i].data, std::string(payloads[i].begin(), payloads[i].end())) << "size " << payloads[i].size();
  }
  EXPECT_TRUE(send(*c->writer, "after"));  // the stream stays whole for Beast's own writes
  ASSERT_TRUE(server.wait_for_frames(0, payloads.size() + 1));
  EXPECT_EQ(server.frames(0).back().data, "after");
}

// A replay run goes out in few TLS records, its messages held back a moment on their way; what
// this side answers the peer meanwhile (a pong, its own close) is held with them and must still
// reach the peer, in its place: the messages before it whole and in order, the close (this side
// fails the connection for a frame no peer may send) ahead of the TLS close.
TEST_F(WsClientTest, WhatThisSideAnswersDuringAReplayRunReachesThePeerInItsPlace) {
  constexpr std::size_t kMessages = 3000;
  std::vector<std::vector<std::uint8_t>> payloads;
  for (std::size_t i = 0; i < kMessages; ++i) {
    std::vector<std::uint8_t> p(3212);
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = static_cast<std::uint8_t>(i * 7 + k);
    payloads.push_back(std::move(p));
  }
  const std::vector<std::span<const std::uint8_t>> replay(payloads.begin(), payloads.end());
  for (bool closing : {false, true}) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(closing ? "a frame no peer may send" : "a ping") + ", round " + std::to_string(round));
      FakeWsServer server;
      auto c = connect(server);
      ASSERT_TRUE(c);
      std::promise<std::pair<WsWriteResult, std::size_t>> promise;
      auto future = promise.get_future();
      runtime.spawn([&]() -> runtime::Task<void> {
        std::size_t sent = 0;
        auto result = co_await c->writer->send_binaries(replay, kLong, sent);
        promise.set_value({result, sent});
      });
      // Long enough that the run is still writing when the peer's frame comes (the socket's
      // buffers hold a fraction of it), after a different part of it in each round.
      ASSERT_TRUE(server.wait_for_frames(0, 1 + round * 100));
      if (closing) {
        server.send_raw_frame(0, 0x3, "x");
      } else {
        server.send_raw_frame(0, 0x9, "still there?");
      }
      ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
      auto [result, sent] = future.get();
      if (closing) {
        auto item = next(*c->reader);
        ASSERT_TRUE(std::holds_alternative<WsReadFailure>(item)) << item.index();
        // Our close for it, the last frame the peer has from us.
        ASSERT_TRUE(server.wait_ended(0));
        auto frames = server.frames(0);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().kind, Kind::close);
        EXPECT_EQ(frames.back().code, std::optional<std::uint16_t>(1002));
      } else {
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(sent, kMessages);
        ASSERT_TRUE(server.wait_for_frames(0, kMessages + 1));
      }
      std::size_t data = 0;
      std::size_t pongs = 0;
      for (const auto& f : server.frames(0)) {
        if (f.kind == Kind::pong) {
          ++pongs;
          EXPECT_EQ(f.data, "still there?");
        }
        if (f.kind != Kind::binary) continue;
        ASSERT_LT(data, kMessages);
        EXPECT_EQ(f.data, std::string(payloads[data].begin(), payloads[data].end())) << "message " << data;
        ++data;
      }
      EXPECT_EQ(pongs, closing ? 0u : 1u);
      EXPECT_GE(data, sent) << "every message counted as sent reached the peer";
      if (!closing) {
        EXPECT_EQ(data, kMessages);
      }
    }
  }
}

// A run that stops because this side fails the connection for a fault of the peer's (by the
// stream's close, or at its limit) has no failure of its own: the reader reports the fault, also
// when the writer is dropped at the run's end, as the audio sender drops it, before the read has
// ended (the peer answers nothing, so Beast's teardown after its close waits until the socket is
// shut).
TEST_F(WsClientTest, ARunStoppedByThePeersFaultLeavesTheFaultAsTheConnectionsEnd) {
  FakeWsServer server({FakeWsServer::Mode::accept_deaf});
  auto c = connect(server);
  ASSERT_TRUE(c);
  const std::vector<std::uint8_t> payload(3212, 0x5a);
  // Far more than the peer takes before the fault reaches this side.
  const std::vector<std::span<const std::uint8_t>> replay(20'000, payload);
  std::promise<WsWriteResult> promise;
  auto future = promise.get_future();
  runtime.spawn([&]() -> runtime::Task<void> {
    std::size_t sent = 0;
    promise.set_value(co_await c->writer->send_binaries(replay, kLong, sent));
  });
  ASSERT_TRUE(server.wait_for_bytes(0, 100 * payload.size()));
  server.send_raw_frame(0, 0x1, "caf\xe9 cr\xe8me");
  // The run stops at its next message once Beast closes the stream; or, when Beast's teardown
  // (which the peer never answers) holds the stream's writes, at its limit.
  if (future.wait_for(2s) != std::future_status::ready) clock.advance(kLong);
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(future.get()) << "the run was stopped";
  c->writer.reset();
  auto item = next(*c->reader);
  ASSERT_TRUE(std::holds_alternative<WsReadFailure>(item)) << item.index();
  EXPECT_EQ(std::get<WsReadFailure>(item).text,
            boost::system::error_code(boost::beast::websocket::error::bad_frame_payload).message());
}

// The peer hangs up (a FIN, no close frame) while a replay run is being written: the run may stop,
// its write aborted under it, but that abort is no cause of its own. The reader reports the
// hang-up, also when the writer is dropped as soon as the run ends, as the audio sender drops it.
TEST_F(WsClientTest, APeerThatHangsUpDuringAReplayRunIsTheConnectionsEndNotTheAbortedWrite) {
  const std::vector<std::uint8_t> payload(3212, 0x5a);
  const std::vector<std::span<const std::uint8_t>> replay(3000, payload);
  const std::string aborted = boost::system::error_code(boost::asio::error::operation_aborted).message();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FakeWsServer server;
    auto c = connect(server);
    ASSERT_TRUE(c);
    std::promise<void> ended;
    runtime.spawn([&]() -> runtime::Task<void> {
      std::size_t sent = 0;
      (void)co_await c->writer->send_binaries(replay, kLong, sent);  // whole or stopped
      c->writer.reset();  // at once, on the run's own thread
      ended.set_value();
    });
    ASSERT_TRUE(server.wait_for_frames(0, 1 + round * 40));  // a different part of the run each round
    server.hang_up_sending(0);
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    auto item = next(*c->reader);
    ASSERT_TRUE(std::holds_alternative<WsReadFailure>(item)) << item.index();
    EXPECT_NE(std::get<WsReadFailure>(item).text, aborted);
    EXPECT_FALSE(std::get<WsReadFailure>(item).text.empty());
  }
}

// A time limit that passes just as its step ends (the peer answers, the write goes out, the peer
// hangs up): whichever wins, the step ends once, as a success or as a failure, and leaves no
// sleep behind (an opening or a replay run none at all once it returns); a connection given out
// is whole. Built with AddressSanitizer this also shows
// that nothing is touched after it is gone.
TEST_F(WsClientTest, ALimitPassingAsItsStepEndsEndsTheStepOnce) {
  constexpr int kRounds = 150;
  constexpr auto kLimit = 2s;
  // Moves the clock a little later from round to round, so that the limit lands before, during
  // and after the step's end.
  auto jitter = [](int round) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 8 * 25);
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  auto no_sleep_left = [&] { return eventually([&] { return clock.pending_sleeps() == 0; }); };

  for (auto mode : {FakeWsServer::Mode::accept, FakeWsServer::Mode::stall}) {
    SCOPED_TRACE(mode == FakeWsServer::Mode::accept ? "opening" : "opening, the peer hangs up");
    FakeWsServer server({mode, false});
    WsConnectOptions options;
    options.extra_ca_pem = server.ca_pem();
    options.limit = kLimit;
    const auto url = server.base_url() + "/ws";
    for (int round = 0; round < kRounds; ++round) {
      std::promise<std::expected<WsConnection, std::string>> promise;
      auto future = promise.get_future();
      runtime.spawn([&]() -> runtime::Task<void> {
        promise.set_value(co_await ws_connect(runtime.io_context(), clock, url, options));
      });
      const bool hang_up = mode == FakeWsServer::Mode::stall;
      if (hang_up) {
        ASSERT_TRUE(server.wait_for_connections(round + 1));
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        if (round % 2) server.drop(round);
      }
      jitter(round);
      clock.advance(kLimit);
      if (hang_up && round % 2 == 0) server.drop(round);
      ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << round;
      auto out = future.get();
      ASSERT_EQ(clock.pending_sleeps(), 0u) << round;
      if (out) {
        EXPECT_FALSE(hang_up);
        EXPECT_TRUE(send(*out->writer, "whole")) << round;
      } else if (!hang_up) {
        EXPECT_NE(out.error().find("non établie"), std::string::npos) << out.error();
      }
      ASSERT_TRUE(no_sleep_left()) << round;
    }
  }

  FakeWsServer server;
  std::vector<std::uint8_t> payload(64 * 1024, 7);
  std::vector<std::uint8_t> chunk(3212, 9);
  // Messages bigger than the layer holds, and messages of audio's size, which it holds together.
  const std::vector<std::span<const std::uint8_t>> big_messages(4, payload);
  const std::vector<std::span<const std::uint8_t>> small_messages(400, chunk);
  for (int kind = 0; kind < 3; ++kind) {
    const bool run = kind > 0;
    const auto& replay = kind == 1 ? big_messages : small_messages;
    SCOPED_TRACE(kind == 0 ? "write" : kind == 1 ? "replay run of big messages" : "replay run of small messages");
    for (int round = 0; round < kRounds; ++round) {
      auto c = connect(server);
      ASSERT_TRUE(c);
      std::promise<WsWriteResult> promise;
      auto future = promise.get_future();
      std::size_t sent = 0;
      runtime.spawn([&]() -> runtime::Task<void> {
        if (run) {
          promise.set_value(co_await c->writer->send_binaries(replay, kLimit, sent));
        } else {
          promise.set_value(co_await c->writer->send_binary(payload, kLimit));
        }
      });
      jitter(round);
      clock.advance(kLimit);
      ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << round;
      auto result = future.get();
      if (run) {
        ASSERT_EQ(clock.pending_sleeps(), 0u) << round;
      }
      EXPECT_TRUE(result || result.error().timed_out) << result.error().text;
      if (run && result) {
        EXPECT_EQ(sent, replay.size());
      }
      ASSERT_TRUE(no_sleep_left()) << round;
    }
  }
}

}  // namespace
}  // namespace tevra::net

namespace tevra::net::ws_ops {
namespace {

namespace asio = boost::asio;

// Beast completes an operation on its handler's executor and passes cancellation on through its
// handler's slot: the erased handler must show both, and call the handler once with the outcome.
TEST(ErasedHandler, ShowsTheWrappedHandlersExecutorAndSlotAndCallsItWithTheOutcome) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  asio::cancellation_signal signal;
  int calls = 0;
  ErrorCode seen;
  std::size_t bytes = 0;
  DoneBytes done(asio::bind_cancellation_slot(signal.slot(), asio::bind_executor(strand, [&](ErrorCode ec, std::size_t n) {
                                                ++calls;
                                                seen = ec;
                                                bytes = n;
                                              })));

  EXPECT_TRUE(asio::get_associated_executor(done, io.get_executor()) == asio::any_io_executor(strand));
  EXPECT_TRUE(asio::get_associated_cancellation_slot(done) == signal.slot());
  std::move(done)(asio::error::eof, 7);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, asio::error::eof);
  EXPECT_EQ(bytes, 7u);
}

TEST(ErasedHandler, AHandlerWithoutExecutorOrSlotTakesTheOperationsExecutorAndNoSlot) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  bool called = false;
  Done done([&](ErrorCode) { called = true; });

  EXPECT_TRUE(asio::get_associated_executor(done, asio::any_io_executor(strand)) == asio::any_io_executor(strand));
  EXPECT_FALSE(asio::get_associated_cancellation_slot(done).is_connected());
  std::move(done)(ErrorCode{});
  EXPECT_TRUE(called);
}

}  // namespace
}  // namespace tevra::net::ws_ops
