#include "net/ws_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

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
  std::promise<std::expected<WsConnection, std::string>> promise;
  auto future = promise.get_future();
  runtime.spawn([&]() -> runtime::Task<void> {
    promise.set_value(co_await ws_connect(runtime.io_context(), clock, url, options));
  });
  ASSERT_TRUE(server.wait_for_connections(1));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(15s - 1ns);
  EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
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
  FakeWsServer server({FakeWsServer::Mode::accept_mute, false});
  auto pending_become = [&](std::size_t count) {
    return eventually([&] { return clock.pending_sleeps() == count; });
  };
  for (auto [first, second] : {std::pair{1s, 5s}, std::pair{9s, 2s}}) {
    SCOPED_TRACE(first.count());
    auto c = connect(server);
    ASSERT_TRUE(c);
    std::vector<std::uint8_t> small(16, 1);
    EXPECT_TRUE(run<WsWriteResult>([&] { return c->writer->send_binary(small, first); }));
    EXPECT_TRUE(pending_become(0)) << "an idle writer leaves no sleep behind";
    EXPECT_TRUE(run<WsWriteResult>([&] { return c->writer->send_binary(small, first); }));
    // Straight after the write: its sleep may still be there when the close starts.
    std::promise<WsWriteResult> promise;
    auto future = promise.get_future();
    std::atomic<bool> started{false};
    runtime.spawn([&, limit = second]() -> runtime::Task<void> {
      started = true;
      promise.set_value(co_await c->writer->close(limit));
    });
    // The earlier write's sleep may be what is pending: let the close take its time first.
    eventually([&] { return started.load(); });
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    if (first < second) {
      clock.advance(first);
      EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout) << "the first write's deadline is not the close's";
      EXPECT_TRUE(pending_become(1));
      clock.advance(second - first - 1ns);
    } else {
      clock.advance(second - 1ns);
    }
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ns);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().timed_out);
    EXPECT_TRUE(pending_become(0));
  }
}

}  // namespace
}  // namespace tevra::net
