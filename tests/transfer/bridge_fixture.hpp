#pragma once
// A bridge on a free loopback port, on a runtime of its own and a manual clock, and fake
// extensions that connect to it over real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "transfer/bridge.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_ws_client.hpp"

namespace tevra::transfer::test {

using tevra::testing::eventually;
using tevra::testing::LoopbackWsClient;

using namespace std::chrono_literals;

inline constexpr std::string_view kTestExtensionId = "abcdefghijklmnopabcdefghijklmnop";
inline const std::string kTestOrigin = "chrome-extension://" + std::string(kTestExtensionId);

class BridgeFixture : public ::testing::Test {
 protected:
  // Declared in this order so that the runtime drops its tasks before the clock goes.
  runtime::ManualClock clock;
  std::shared_ptr<runtime::Runtime> rt = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
  std::shared_ptr<EhrBridge> bridge = std::make_shared<EhrBridge>(
      *rt, clock,
      EhrBridgeSettings{.port = 0,
                        .allowed_extension_ids = {std::string(kTestExtensionId)},
                        .max_message_values = 1'000,
                        .server = {.max_message_bytes = 64 * 1024}});
  std::uint16_t port = 0;

  void SetUp() override {
    auto bound = start_ehr_bridge_listener(bridge);
    ASSERT_TRUE(bound) << bound.error();
    port = *bound;
  }

  // The registered connection's number, if any.
  std::optional<std::uint64_t> registered() {
    auto out = rt->block_on([b = bridge]() -> runtime::Task<std::optional<std::uint64_t>> {
      auto slot = co_await b->current_connection.lock();
      if (!slot->has_value()) co_return std::nullopt;
      co_return (*slot)->number;
    });
    return out ? *out : std::nullopt;
  }

  // An extension connected and registered as the current connection.
  LoopbackWsClient connect_extension() {
    const auto before = bridge->next_id.load();
    auto client = LoopbackWsClient::connect(port, {.origin = kTestOrigin});
    if (!client) {
      ADD_FAILURE() << "handshake failed: " << client.error().error;
      std::abort();
    }
    EXPECT_TRUE(eventually([&] {
      auto number = registered();
      return number && *number >= before;
    }));
    return std::move(*client);
  }

  // A request started on the runtime; its result arrives in the future.
  std::future<Result<Json>> request(Json message, runtime::Clock::duration limit = 8s) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    rt->spawn([b = bridge, message = std::move(message), limit, promise]() -> runtime::Task<void> {
      promise->set_value(co_await ehr_bridge_request(b, message, limit));
    });
    return future;
  }

  // A task started on the runtime; its value arrives in the future. `make_task` gives the task.
  template <class T, class F>
  std::future<T> start(F make_task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    rt->spawn([make_task = std::move(make_task), promise]() -> runtime::Task<void> {
      promise->set_value(co_await make_task());
    });
    return future;
  }

  static Json parsed(const std::optional<std::string>& text) {
    if (!text) return Json();
    return Json::parse(*text);
  }
};

template <class T>
bool is_ready(const std::future<T>& future) {
  return future.wait_for(0s) == std::future_status::ready;
}

}  // namespace tevra::transfer::test
