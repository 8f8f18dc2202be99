#include "net/ws_server.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_ws_client.hpp"
#include "tests/support/raw_tcp_peers.hpp"

namespace tevra::net {
namespace {

using namespace std::chrono_literals;
using tevra::testing::eventually;
using tevra::testing::LoopbackWsClient;
using tevra::testing::RawTcpPeers;

// A server that admits every upgrade and echoes each text message, recording how each
// connection's handshake and reading ended, by accept order.
struct WsServerTest : ::testing::Test {
  // Declared before the runtime, so that its tasks are gone before what they record into.
  runtime::ManualClock clock;
  std::mutex mutex;
  std::map<std::size_t, Result<void>> handshakes;
  std::map<std::size_t, std::string> read_ends;
  std::size_t accepted = 0;
  runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 2}};
  std::uint16_t port = 0;

  void serve(WsServerOptions options, runtime::Clock* server_clock = nullptr) {
    auto bound = WsListener::bind_loopback(rt.io_context(), server_clock ? *server_clock : clock, 0, options);
    ASSERT_TRUE(bound) << bound.error();
    port = bound->port();
    auto listener = std::make_shared<WsListener>(std::move(*bound));
    rt.spawn(accept_loop(this, listener));
  }

  static runtime::Task<void> accept_loop(WsServerTest* test, std::shared_ptr<WsListener> listener) {
    for (;;) {
      auto connection = co_await listener->accept();
      if (!connection) co_return;
      std::size_t index = 0;
      {
        std::lock_guard lock(test->mutex);
        index = test->accepted++;
      }
      test->rt.spawn(echo(test, index, std::move(*connection)));
    }
  }

  static runtime::Task<void> echo(WsServerTest* test, std::size_t index, WsServerConnection connection) {
    auto opened = co_await connection.handshake(nullptr);
    {
      std::lock_guard lock(test->mutex);
      test->handshakes.emplace(index, opened);
    }
    if (!opened) co_return;
    for (;;) {
      auto message = co_await connection.read();
      if (!message || !*message) {
        std::lock_guard lock(test->mutex);
        test->read_ends.emplace(index, message ? std::string("closed") : message.error());
        co_return;
      }
      if (!co_await connection.write_text((*message)->data)) co_return;
    }
  }

  std::size_t accepted_count() {
    std::lock_guard lock(mutex);
    return accepted;
  }
  std::optional<Result<void>> handshake_of(std::size_t index) {
    std::lock_guard lock(mutex);
    const auto it = handshakes.find(index);
    if (it == handshakes.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> read_end_of(std::size_t index) {
    std::lock_guard lock(mutex);
    const auto it = read_ends.find(index);
    if (it == read_ends.end()) return std::nullopt;
    return it->second;
  }
  // The handshake of connection `index` failed with `text`.
  bool handshake_failed_with(std::size_t index, std::string_view text) {
    return eventually([&] {
      auto outcome = handshake_of(index);
      return outcome && !*outcome && outcome->error() == text;
    });
  }

  static bool echoes(LoopbackWsClient& client, const std::string& text) {
    return client.send_text(text) && client.read_text() == text;
  }

  // The handshakes of connections `first` to `first + count - 1` have all ended.
  bool handshakes_ended(std::size_t first, std::size_t count) {
    return eventually([&] {
      std::lock_guard lock(mutex);
      for (std::size_t i = first; i < first + count; ++i)
        if (!handshakes.contains(i)) return false;
      return true;
    });
  }

  // Peers that connect, and every other one of which sends a whole upgrade request at `send`,
  // so that some handshakes end of themselves just as the limit fires on the rest.
  struct RacingRound {
    static constexpr std::size_t kPeers = 24;
    RawTcpPeers peers;
    std::size_t first = 0;
  };
  void open_round(RacingRound& round) {
    round.first = accepted_count();
    for (std::size_t i = 0; i < RacingRound::kPeers; ++i) ASSERT_TRUE(round.peers.open(port));
    ASSERT_TRUE(eventually([&] { return accepted_count() == round.first + RacingRound::kPeers; }));
  }
  static void send_upgrades(RacingRound& round) {
    for (std::size_t i = 1; i < RacingRound::kPeers; i += 2) (void)round.peers.send(i, kUpgradeRequest);
  }
  static constexpr std::string_view kUpgradeRequest =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
};

TEST_F(WsServerTest, AHandshakeNotCompletedInTimeIsClosedWhetherSilentOrDripping) {
  serve({});
  RawTcpPeers peers;
  ASSERT_TRUE(peers.open(port));  // says nothing
  ASSERT_TRUE(peers.open(port));  // drips an upgrade request, a byte a second
  ASSERT_TRUE(eventually([&] { return accepted_count() == 2; }));
  ASSERT_TRUE(clock.wait_for_sleepers(2));

  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
  for (std::size_t second = 0; second + 1 < 10; ++second) {
    ASSERT_TRUE(peers.send(1, request.substr(second, 1)));
    clock.advance(1s);
  }
  clock.advance(999ms);
  EXPECT_FALSE(handshake_of(0));
  EXPECT_FALSE(handshake_of(1));
  clock.advance(1ms);
  EXPECT_TRUE(handshake_failed_with(0, kWsHandshakeTooSlowText));
  EXPECT_TRUE(handshake_failed_with(1, kWsHandshakeTooSlowText));
  EXPECT_TRUE(peers.closed_within(0));
  EXPECT_TRUE(peers.closed_within(1));

  // A peer that completes its handshake is not bound by the limit afterwards.
  auto client = LoopbackWsClient::connect(port);
  ASSERT_TRUE(client) << client.error().error;
  clock.advance(kWsHandshakeLimit * 2);
  EXPECT_TRUE(echoes(*client, "encore là"));
}

// The limit ends many handshakes at once, while others end of themselves at the same moment:
// no end of a handshake may meet the limit's cancellation of it.
TEST_F(WsServerTest, TheHandshakeLimitFiringOnManyConnectionsAsTheirHandshakesEndLeavesTheServerServing) {
  serve({});
  for (int round_number = 0; round_number < 200; ++round_number) {
    RacingRound round;
    open_round(round);
    ASSERT_TRUE(clock.wait_for_sleepers(RacingRound::kPeers));
    send_upgrades(round);
    clock.advance(kWsHandshakeLimit);
    ASSERT_TRUE(handshakes_ended(round.first, RacingRound::kPeers)) << "round " << round_number;
    EXPECT_TRUE(handshake_failed_with(round.first, kWsHandshakeTooSlowText));
  }
  auto client = LoopbackWsClient::connect(port);
  ASSERT_TRUE(client) << client.error().error;
  EXPECT_TRUE(echoes(*client, "toujours là"));
}

// The same on the real clock, the limit short enough to race the upgrades' arrival.
TEST_F(WsServerTest, TheHandshakeLimitOnTheRealClockRacesTheHandshakesOwnEnds) {
  serve({.handshake_limit = 2ms}, &runtime::real_clock());
  for (int round_number = 0; round_number < 200; ++round_number) {
    RacingRound round;
    open_round(round);
    send_upgrades(round);
    ASSERT_TRUE(handshakes_ended(round.first, RacingRound::kPeers)) << "round " << round_number;
  }
}

TEST_F(WsServerTest, NewcomersCloseTheOldestHandshakeAndTheIdlestOpenConnection) {
  serve({.max_handshaking = 3, .max_open = 2});
  RawTcpPeers peers;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(peers.open(port));
  EXPECT_TRUE(peers.closed_within(0));
  EXPECT_TRUE(peers.closed_within(1));
  EXPECT_TRUE(handshake_failed_with(0, kWsTooManyHandshakingText));
  EXPECT_TRUE(handshake_failed_with(1, kWsTooManyHandshakingText));

  // A genuine peer gets in past the held sockets, closing the oldest of them.
  auto first = LoopbackWsClient::connect(port);
  ASSERT_TRUE(first) << first.error().error;
  EXPECT_TRUE(peers.closed_within(2));
  auto second = LoopbackWsClient::connect(port);  // fits beside the two held sockets left
  ASSERT_TRUE(second) << second.error().error;
  EXPECT_TRUE(echoes(*first, "actif"));  // `second` is now the one idle longest

  auto third = LoopbackWsClient::connect(port);  // accept index 7
  ASSERT_TRUE(third) << third.error().error;
  EXPECT_FALSE(second->read_text());
  EXPECT_TRUE(second->closed());
  EXPECT_TRUE(eventually([&] { return read_end_of(6) == std::string(kWsTooManyOpenText); }));
  EXPECT_TRUE(echoes(*first, "toujours servi"));
  EXPECT_TRUE(echoes(*third, "servi aussi"));
  // Connections that end make room without closing anyone.
  ASSERT_TRUE(first->close());
  ASSERT_TRUE(eventually([&] { return read_end_of(5).has_value(); }));
  auto fourth = LoopbackWsClient::connect(port);
  ASSERT_TRUE(fourth) << fourth.error().error;
  EXPECT_TRUE(echoes(*third, "pas fermé"));
  EXPECT_TRUE(echoes(*fourth, "servi"));
}

}  // namespace
}  // namespace tevra::net
