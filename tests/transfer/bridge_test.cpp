/*
 * Runs the bridge over real loopback sockets, with a client in the place of the browser extension,
 * and checks who may connect, how replies find their requests and what happens under load.
 * Connections and requests draw their numbers from one shared counter, and a reply names its
 * request in "replyTo". New requests go to the registered connection, the newest one, while a
 * reply may come in over an older one. Limits are measured on the manual clock, so tests wait for
 * a sleeper before they advance it. The last tests replace accepting with scripted failures and
 * use the outgoing queue alone.
 */
#include "transfer/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/support/raw_tcp_peers.hpp"
#include "tests/transfer/bridge_fixture.hpp"

namespace tevra::transfer::test {
namespace {

// Puts a Host header first and then one Origin header per entry, in the given order. An empty list
// gives a request with no Origin at all, which differs from a list holding one empty string.
net::WsUpgradeRequest with_origins(std::vector<std::string> origins) {
  net::WsUpgradeRequest request;
  request.headers.push_back({"Host", "127.0.0.1:47823"});
  for (auto& origin : origins) request.headers.push_back({"Origin", std::move(origin)});
  return request;
}

TEST(ExtensionOrigin, AdmitsOnlyTheAllowedExtensionsExactly) {
  const std::vector<std::string> allowed{"abc", "zzz"};
  struct Case {
    std::vector<std::string> origins;
    bool admitted;
  };
  // The comparison is on whole bytes: the prefix and one complete allowed identifier, with nothing
  // before, after or in another case. When the header occurs twice, the first value settles the
  // matter in both directions.
  const Case cases[] = {
      {{"chrome-extension://abc"}, true},
      {{"chrome-extension://zzz"}, true},
      {{}, false},                                   // no Origin header
      {{""}, false},                                 // an empty one
      {{"chrome-extension://"}, false},              // the bare prefix, 19 bytes
      {{"Chrome-Extension://abc"}, false},           // the prefix in other letter case
      {{"http://127.0.0.1:8000"}, false},            // a page's origin
      {{"moz-extension://abc"}, false},              // another scheme
      {{"chrome-extension://abcd"}, false},          // another extension sharing a prefix
      {{"chrome-extension://ab"}, false},
      {{"chrome-extension://abc/"}, false},
      {{"chrome-extension://abc\x01"}, false},       // a control byte
      {{"chrome-extension://ab\xc3\xa9"}, false},    // bytes beyond ASCII
      {{"chrome-extension://abc", "http://evil"}, true},  // the first header decides
      {{"http://evil", "chrome-extension://abc"}, false},
  };
  for (const auto& c : cases) {
    // The function returns a refusal, so an empty result means that the connection is admitted.
    const auto refusal = check_extension_origin(with_origins(c.origins), allowed);
    const std::string shown = c.origins.empty() ? "<none>" : c.origins.front();
    EXPECT_EQ(!refusal.has_value(), c.admitted) << shown;
    if (refusal) {
      EXPECT_EQ(refusal->status, 403);
      EXPECT_EQ(refusal->body, "origine refusée");
      // 15 characters but 16 bytes, because "é" takes two in UTF-8. A length counted in characters
      // would cut the body short.
      EXPECT_EQ(refusal->body.size(), 16u);
    }
  }
  // Header names compare without regard to case.
  net::WsUpgradeRequest lower;
  lower.headers.push_back({"origin", "chrome-extension://abc"});
  EXPECT_FALSE(check_extension_origin(lower, allowed));
}

TEST(ExtensionOrigin, DefaultSettingsAdmitTheCompanionExtensionOnly) {
  const EhrBridgeSettings defaults;
  EXPECT_EQ(defaults.port, 47823);
  // False means no refusal, hence admission. The second identifier has a plausible form but isn't
  // on the default list.
  EXPECT_FALSE(check_extension_origin(with_origins({"chrome-extension://" + std::string(kCompanionExtensionId)}),
                                      defaults.allowed_extension_ids));
  EXPECT_TRUE(check_extension_origin(with_origins({"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh"}),
                                     defaults.allowed_extension_ids));
}

TEST_F(BridgeFixture, RefusedConnectionsGet403AndLeaveTheRegisteredOneInPlace) {
  auto extension = connect_extension();
  const auto number = registered();
  auto pending = request(Json{{"type", "scan"}});
  // Reading the request makes sure that it is already waiting for a reply when the refused
  // connections come in.
  ASSERT_TRUE(extension.read_text());

  for (std::optional<std::string> origin : {std::optional<std::string>{}, std::optional<std::string>{"http://127.0.0.1:9"},
                                            std::optional<std::string>{"chrome-extension://other"}}) {
    auto refused = LoopbackWsClient::connect(port, {.origin = origin});
    ASSERT_FALSE(refused) << origin.value_or("<none>");
    EXPECT_EQ(refused.error().status, 403);
    EXPECT_EQ(refused.error().body, "origine refusée");
  }
  // A refusal happens during the handshake, before the slot is touched, so the registered number
  // stays the same.
  EXPECT_EQ(registered(), number);
  // The extension's connection took number 0, so the request has number 1.
  const auto request_id = Json::parse(R"({"replyTo":1,"ok":true})");
  ASSERT_TRUE(extension.send_text(request_id.dump()));
  auto reply = pending.get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["ok"], true);
}

TEST_F(BridgeFixture, NumbersRequestsFromTheSharedCounterAndReturnsTheWholeReply) {
  // Without an extension the request fails at once, and takes no number.
  auto early = request(Json{{"type", "scan"}}).get();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), kNotConnectedText);
  // The check for a connection comes before the counter is advanced. The exact numbers expected
  // below rely on this.
  EXPECT_EQ(bridge->next_id.load(), 0u);

  auto extension = connect_extension();
  EXPECT_EQ(registered(), 0u);
  auto first = request(Json{{"type", "scan"}});
  // The identifier is added behind the caller's members, and the text is compared exactly, so the
  // order of the members matters.
  EXPECT_EQ(extension.read_text(), R"({"type":"scan","id":1})");
  ASSERT_TRUE(extension.send_text(R"({"host":"ehr.example","replyTo":1})"));
  auto reply = first.get();
  ASSERT_TRUE(reply) << reply.error();
  // The caller gets the entire reply, "replyTo" included, with its members in the order in which
  // they arrived.
  EXPECT_EQ(reply->dump(), R"({"host":"ehr.example","replyTo":1})");

  // An "id" the caller put there keeps its place.
  auto second = request(Json::parse(R"({"id":"x","type":"highlight"})"));
  // The caller's "x" is overwritten where it stands. The identifier always comes from the bridge,
  // or the reply couldn't be matched.
  EXPECT_EQ(extension.read_text(), R"({"id":2,"type":"highlight"})");

  // A reconnection takes the next number, so request numbers skip it.
  auto again = connect_extension();
  // So far the counter gave 0 to the first connection and 1 and 2 to the requests. The new
  // connection takes 3, which leaves 4 for the next request.
  EXPECT_EQ(registered(), 3u);
  auto third = request(Json{{"type", "scan"}});
  EXPECT_EQ(parsed(again.read_text())["id"], 4);
}

TEST_F(BridgeFixture, ReplyErrorsAndIgnoredFrames) {
  auto extension = connect_extension();
  auto failing = request(Json{{"type", "fill"}, {"role", "failing"}});
  auto succeeding = request(Json{{"type", "fill"}, {"role", "succeeding"}});
  // The two requests are queued in either order.
  std::map<std::string, std::uint64_t> ids;
  // The requests are spawned on a runtime with two workers, so either may be numbered first. The
  // "role" member tells which number belongs to which future.
  for (int i = 0; i < 2; ++i) {
    const auto sent = parsed(extension.read_text());
    ids[sent["role"].get<std::string>()] = sent["id"].get<std::uint64_t>();
  }
  const auto a = ids.at("failing");
  const auto b = ids.at("succeeding");

  // Frames that answer nothing: not JSON, no usable "replyTo", a binary frame, a ping.
  for (const std::string& ignored : {std::string("not json"), std::string("[1,2]"),
                                    fmt::format(R"({{"replyTo":"{}"}})", a), fmt::format(R"({{"replyTo":{}.0}})", a),
                                    fmt::format(R"({{"replyTo":{}e0}})", a), std::string(R"({"replyTo":-1})"),
                                    std::string(R"({"replyTo":999})"), std::string(R"({"replyTo":18446744073709551616})")}) {
    // None of these may complete a request. The number has to be written as a plain integer: as a
    // string, with ".0" or with an exponent it doesn't count, even where the value is right. -1
    // and 999 belong to no request, and 18446744073709551616 is one more than 64 bits can hold.
    ASSERT_TRUE(extension.send_text(ignored));
  }
  // The content would be a valid reply to the failing request; what rules it out is that it comes
  // as a binary frame.
  ASSERT_TRUE(extension.send_binary(fmt::format(R"({{"replyTo":{}}})", a)));
  ASSERT_TRUE(extension.ping());
  EXPECT_FALSE(is_ready(failing));

  // Replies in the other order; a string "error" fails, any other "error" is a success.
  ASSERT_TRUE(extension.send_text(fmt::format(R"({{"replyTo":{},"error":null}})", b)));
  ASSERT_TRUE(extension.send_text(fmt::format(R"({{"replyTo":{},"error":"Champ verrouillé"}})", a)));
  // The first reply has already taken the request out of the waiting ones, so this one finds
  // nobody and can't change the result.
  ASSERT_TRUE(extension.send_text(fmt::format(R"({{"replyTo":{},"error":"second reply"}})", a)));
  auto failed = failing.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Champ verrouillé");
  auto succeeded = succeeding.get();
  ASSERT_TRUE(succeeded) << succeeded.error();
  EXPECT_TRUE((*succeeded)["error"].is_null());
  EXPECT_EQ((*succeeded)["replyTo"], b);
}

TEST_F(BridgeFixture, TimeLimitsRunOnTheClockFromTheMomentOfQueuing) {
  auto extension = connect_extension();
  auto pending = request(Json{{"type", "highlight"}}, 3s);
  const auto id = parsed(extension.read_text())["id"].get<std::uint64_t>();
  // The request has been sent, but its limit may not be waiting on the clock yet. Advancing before
  // that would measure the 3 s from a later instant.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // 2999 ms must leave the request open, and the next millisecond completes the 3 s.
  clock.advance(2999ms);
  EXPECT_FALSE(is_ready(pending));
  clock.advance(1ms);
  auto reply = pending.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kNoReplyText);

  // The late reply finds no request; the connection goes on serving.
  ASSERT_TRUE(extension.send_text(fmt::format(R"({{"replyTo":{}}})", id)));
  auto next = request(Json{{"type", "scan"}});
  const auto next_id = parsed(extension.read_text())["id"].get<std::uint64_t>();
  ASSERT_TRUE(extension.send_text(fmt::format(R"({{"replyTo":{}}})", next_id)));
  EXPECT_TRUE(next.get());
}

TEST_F(BridgeFixture, AnExtensionThatLeavesMidRequestFailsItOnlyAtItsTimeLimit) {
  auto extension = connect_extension();
  auto pending = request(Json{{"type", "fill"}}, 20s);
  ASSERT_TRUE(extension.read_text());
  extension.drop();
  // Losing the connection empties the slot but doesn't touch the waiting request, which still runs
  // to its limit of 20 s. A caller therefore sees the text for a missing reply, not the one for a
  // missing connection.
  ASSERT_TRUE(eventually([&] { return !registered(); }));
  EXPECT_FALSE(is_ready(pending));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(20s);
  auto reply = pending.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kNoReplyText);
  // Once the slot is empty, a new request fails straight away without waiting for its limit.
  EXPECT_EQ(request(Json{{"type", "scan"}}).get().error(), kNotConnectedText);
}

TEST_F(BridgeFixture, TheNewestConnectionTakesRequestsWhileOlderOnesStillAnswer) {
  auto first = connect_extension();
  auto early = request(Json{{"type", "scan"}});
  const auto early_id = parsed(first.read_text())["id"];

  auto second = connect_extension();
  auto late = request(Json{{"type", "scan"}});
  const auto late_id = parsed(second.read_text())["id"];
  // The older connection is still open but must not receive the new request. The short real-time
  // wait is enough because the second connection has already read it.
  EXPECT_FALSE(first.read_text(50ms));

  // Waiting requests aren't tied to the connection that carried them out, so the superseded one
  // can still deliver its reply.
  ASSERT_TRUE(first.send_text(Json{{"replyTo", early_id}, {"from", "first"}}.dump()));
  ASSERT_TRUE(second.send_text(Json{{"replyTo", late_id}, {"from", "second"}}.dump()));
  EXPECT_EQ((*early.get())["from"], "first");
  EXPECT_EQ((*late.get())["from"], "second");

  // The superseded connection closing leaves the newer one registered...
  const auto newest = registered();
  // A connection that closes may empty the slot only if the slot still holds its own number.
  // Without that comparison, the end of an old connection would unregister its successor.
  ASSERT_TRUE(first.close());
  auto third = connect_extension();
  ASSERT_TRUE(second.close());
  ASSERT_TRUE(eventually([&] { return registered() != newest; }));
  // ...while the registered one closing empties the slot, though an older one is still open.
  ASSERT_TRUE(third.close());
  ASSERT_TRUE(eventually([&] { return !registered(); }));
  auto none = request(Json{{"type", "scan"}}).get();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNotConnectedText);
}

TEST_F(BridgeFixture, AMessageOverTheSizeLimitEndsTheConnection) {
  auto extension = connect_extension();
  // 65537 bytes, one more than the fixture's limit of 64 * 1024. The content is blanks, so the
  // size alone has to end the connection.
  ASSERT_TRUE(extension.send_text(std::string(64 * 1024 + 1, ' ')));
  EXPECT_FALSE(extension.read_text());
  EXPECT_TRUE(extension.closed());
  EXPECT_TRUE(eventually([&] { return !registered(); }));
  // The listener goes on accepting.
  auto again = connect_extension();
  // The loss concerns one connection: a new one is accepted and fills the slot again.
  EXPECT_TRUE(registered());
}

TEST_F(BridgeFixture, AReplyWithMoreValuesThanTheBudgetIsIgnoredUnparsed) {
  auto extension = connect_extension();
  auto pending = request(Json{{"type", "scan"}});
  const auto id = parsed(extension.read_text())["id"];
  // The reply object, its "replyTo" and the list count three values beside the list's elements.
  const auto reply_with = [&](std::size_t elements) {
    Json reply{{"replyTo", id}, {"fields", Json::array()}};
    for (std::size_t i = 0; i < elements; ++i) reply["fields"].push_back(0);
    return reply.dump();
  };
  const std::size_t budget = bridge->settings.max_message_values;
  // With the fixture's budget of 1000 this reply holds 998 + 3 = 1001 values and is dropped, while
  // the next holds 997 + 3 = 1000 and just fits. The larger one goes first: had it been accepted,
  // the list would have 998 elements and the size check below would fail.
  ASSERT_TRUE(extension.send_text(reply_with(budget - 2)));
  ASSERT_TRUE(extension.send_text(reply_with(budget - 3)));
  auto reply = pending.get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["fields"].size(), budget - 3);
}

TEST_F(BridgeFixture, TheExtensionIsServedWhileAThousandHostileSocketsAreHeld) {
  constexpr std::size_t kHostile = 1'000;
  // Each hostile socket costs a descriptor here and, until it is closed, one in the server.
  if (!tevra::testing::RawTcpPeers::make_room_for(kHostile + 2 * bridge->settings.server.max_handshaking + 64))
    GTEST_SKIP() << "this system's descriptor limit is below a thousand sockets";
  ::testing::internal::CaptureStderr();  // quiets a line for every socket closed
  tevra::testing::RawTcpPeers hostile;
  for (std::size_t i = 0; i < kHostile; ++i) {
    ASSERT_TRUE(hostile.open(port)) << i;
    // Some start an upgrade request and stop there.
    if (i % 2 == 1) {
      // The blank line that ends the headers is missing, so the server goes on waiting for the
      // rest of the request.
      ASSERT_TRUE(hostile.send(i, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
  }
  // Local processes may also claim the extension's origin and sit idle, each taking a place.
  std::vector<LoopbackWsClient> impostors;
  // These pass the origin check and fill every open place, so the real extension can get in only
  // if one of them is removed.
  for (std::size_t i = 0; i < bridge->settings.server.max_open; ++i) impostors.push_back(connect_extension());

  auto extension = connect_extension();
  auto pending = request(Json{{"type", "scan"}});
  const auto id = parsed(extension.read_text())["id"];
  ASSERT_TRUE(extension.send_text(Json{{"replyTo", id}, {"host", "ehr.example"}}.dump()));
  auto reply = pending.get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["host"], "ehr.example");

  // Only the newest handshakes were kept; the limit closes them too.
  const auto kept = bridge->settings.server.max_handshaking;
  // Written as a sum because the values are unsigned. This covers the oldest sockets, up to
  // kHostile - kept, which newer handshakes pushed out without any time passing on the clock.
  for (std::size_t i = 0; i + kept < kHostile; ++i) ASSERT_TRUE(hostile.closed_within(i)) << i;
  // The first impostor took the place of the oldest of them.
  ASSERT_TRUE(clock.wait_for_sleepers(kept - 1));
  clock.advance(bridge->settings.server.handshake_limit);
  // The remaining sockets never finished their handshake, so it is the time limit that closes
  // them.
  for (std::size_t i = kHostile - kept; i < kHostile; ++i) ASSERT_TRUE(hostile.closed_within(i)) << i;
  // The impostor idle longest made room for the extension.
  EXPECT_FALSE(impostors.front().read_text());
  EXPECT_TRUE(impostors.front().closed());

  (void)::testing::internal::GetCapturedStderr();
}

// Accept failures put in front of a real listener, counted.
struct FailingAccepts {
  std::shared_ptr<net::WsListener> listener;
  std::vector<bool> fails;  // per call, in order; calls past the end accept
  // Atomic because the listener runs on the runtime's threads. The count also serves as the index
  // into the list above.
  std::atomic<std::size_t> calls{0};
};

// A scripted failure returns before the real listener is asked, so a client that is already
// connecting stays queued for the next call. The shared pointer is taken by value and lives as
// long as the coroutine does.
runtime::Task<Result<net::WsServerConnection>> accept_or_fail(std::shared_ptr<FailingAccepts> accepts) {
  // The value before the increment is the index of this call, so the first call looks at fails[0].
  const auto call = accepts->calls.fetch_add(1);
  if (call < accepts->fails.size() && accepts->fails[call]) co_return std::unexpected(std::string("Too many open files"));
  co_return co_await accepts->listener->accept();
}

TEST(BridgeListener, KeepsAcceptingAfterFailuresWithGrowingPauses) {
  runtime::ManualClock clock;
  auto rt = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
  auto bridge = std::make_shared<EhrBridge>(*rt, clock, EhrBridgeSettings{.allowed_extension_ids = {std::string(kTestExtensionId)}});
  auto bound = net::WsListener::bind_loopback(rt->io_context(), clock, 0);
  ASSERT_TRUE(bound) << bound.error();
  // Read now, because the listener is moved away two statements later.
  const auto port = bound->port();
  auto accepts = std::make_shared<FailingAccepts>();
  accepts->listener = std::make_shared<net::WsListener>(std::move(*bound));
  // Eight failures, one accept, one failure, then accepts.
  accepts->fails = {true, true, true, true, true, true, true, true, false, true};

  ::testing::internal::CaptureStderr();
  EhrBridgeAccept accept = [accepts] { return accept_or_fail(accepts); };
  rt->spawn(ehr_bridge_listener(bridge, std::move(accept), port));
  using ms = std::chrono::milliseconds;
  // The pause doubles from 100 ms with every failure and is capped at 5 s: after 3200 ms would
  // come 6400 ms, so the last two are 5000 ms. Eight pauses match the eight scripted failures.
  for (const ms pause : {100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 5000ms}) {
    // The next wake-up can be compared only when the listener is asleep; before that the clock
    // might have nothing to report.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(clock.next_wake(), clock.now() + pause);
    clock.advance(pause);
  }
  auto first = LoopbackWsClient::connect(port, {.origin = kTestOrigin});
  ASSERT_TRUE(first) << first.error().error;
  // A success starts the pauses over.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The call after the accepted one fails again. Without the reset its pause would still be 5 s.
  EXPECT_EQ(clock.next_wake(), clock.now() + 100ms);
  clock.advance(100ms);
  auto second = LoopbackWsClient::connect(port, {.origin = kTestOrigin});
  ASSERT_TRUE(second) << second.error().error;
  // Each registered connection takes one number and no request was made, so a counter of 2 means
  // two registrations. Registration follows the handshake, hence the wait.
  EXPECT_TRUE(eventually([&] { return bridge->next_id.load() == 2; }));  // both registered
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(fmt::format("[EHR-BRIDGE] écoute impossible sur 127.0.0.1:{} : Too many open files", port)),
            std::string::npos);
}

TEST_F(BridgeFixture, ManyRequestsAtOnceEachGetTheirOwnReply) {
  auto extension = connect_extension();
  std::vector<std::future<Result<Json>>> pending;
  for (int i = 0; i < 20; ++i) pending.push_back(request(Json{{"type", "scan"}, {"n", i}}));
  std::vector<Json> received;
  // The position in this list is the order of arrival, which may differ from the order of the
  // futures. The "n" carried along is what links a reply to its request.
  for (int i = 0; i < 20; ++i) received.push_back(parsed(extension.read_text()));
  // Answered last to first, each echoing its "n".
  for (auto it = received.rbegin(); it != received.rend(); ++it) {
    ASSERT_TRUE(extension.send_text(Json{{"replyTo", (*it)["id"]}, {"n", (*it)["n"]}}.dump()));
  }
  // Future i has to hold the reply with n == i, although the replies were sent in reverse and
  // possibly for requests numbered in another order.
  for (int i = 0; i < 20; ++i) {
    auto reply = pending[i].get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["n"], i);
  }
}

TEST(OutgoingQueue, EndsForItsWriterWhenTheLastSenderGoesAndRefusesOnceClosed) {
  runtime::Runtime rt({.worker_threads = 1});
  auto queue = std::make_shared<OutgoingQueue>();
  // Optionals allow the senders to be destroyed at chosen moments, independently of the scope.
  std::optional<OutgoingQueue::Sender> a(std::in_place, queue);
  // The copy is a sender in its own right, so the queue stays open after the first one is gone.
  std::optional<OutgoingQueue::Sender> b = a;
  EXPECT_TRUE(a->send("one"));
  a.reset();
  EXPECT_TRUE(b->send("two"));
  b.reset();
  // Both messages were queued before the last sender went, and they must still be handed out in
  // order. The empty result that ends the loop comes after them; if the queue didn't notice the
  // departure, this call would never return.
  auto drained = rt.block_on([queue]() -> runtime::Task<std::vector<std::string>> {
    std::vector<std::string> out;
    while (auto message = co_await queue->next()) out.push_back(*message);
    co_return out;
  });
  ASSERT_TRUE(drained);
  EXPECT_EQ(*drained, (std::vector<std::string>{"one", "two"}));

  auto stopped = std::make_shared<OutgoingQueue>();
  // This sender stays alive to the end, so what follows is the effect of stop() and not of a
  // missing sender.
  OutgoingQueue::Sender sender(stopped);
  EXPECT_TRUE(sender.send("dropped"));
  stopped->stop();
  EXPECT_FALSE(sender.send("late"));
  auto next = rt.block_on([stopped]() -> runtime::Task<std::optional<std::string>> { co_return co_await stopped->next(); });
  // Two levels: the outer result says that the coroutine ran, the inner optional whether there was
  // a message. It is empty, so stopping also discards what was queued before, unlike the departure
  // of the last sender.
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
}

}  // namespace
}  // namespace tevra::transfer::test
