#pragma once
// A signed-in application whose assistant-side services (letter correction, assistant chat,
// clinical-trial research) are one loopback fake, and the way to walk a reply head's time limit
// on the application's manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "directus/context.hpp"
#include "tests/directus/directus_fixture.hpp"

namespace tevra::directus {

using namespace std::chrono_literals;

class ServiceTest : public DirectusTest {
 protected:
  ScopedServiceBase summary{Service::summary, server.base_url()};
  ScopedServiceBase bot{Service::bot, server.base_url()};
  ScopedServiceBase research{Service::research, server.base_url()};

  // Runs `make()` while the reply to its `count`-th request never comes: it must still wait
  // when exactly `limit` has passed on the clock, and end with its failure just after.
  template <class F>
  Result<Json> past_head_limit(F make, std::chrono::milliseconds limit, std::size_t count = 1) {
    auto pending = std::async(std::launch::async, [&] { return run(make()); });
    EXPECT_TRUE(server.wait_for_requests(count));
    app.clock().advance(limit);
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout) << "given up before the limit";
    app.clock().advance(1ms);
    if (pending.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "not given up at the limit";
      app.clock().advance(1h);
    }
    return pending.get();
  }
};

inline ScriptedReply silent() {
  ScriptedReply reply;
  reply.hang = true;
  return reply;
}

}  // namespace tevra::directus
