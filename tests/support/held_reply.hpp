#pragma once
// A reply of the fake HTTP server that the test holds back: each request that gets it waits,
// in flight, until the test lets the replies go (or the holder ends), then is answered.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "tests/support/fake_http_server.hpp"

namespace tevra::testing {

class HeldReply {
 public:
  explicit HeldReply(ScriptedReply reply) : shared_(std::make_shared<Shared>()) { shared_->reply = std::move(reply); }
  ~HeldReply() { release(); }
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;

  // To script on the server: `server.on("PATCH", path, held.handler())`.
  FakeHttpServer::Handler handler() const {
    return [shared = shared_](const RecordedRequest&) {
      std::unique_lock lock(shared->mutex);
      ++shared->held;
      shared->changed.notify_all();
      // Bounded, so that a test that forgets to let go cannot stop the server's end.
      shared->changed.wait_for(lock, kLongestHold, [&] { return shared->released; });
      return shared->reply;
    };
  }
  // Waits (really) until `count` requests in all have been held.
  bool wait_held(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, limit, [&] { return shared_->held >= count; });
  }
  // Answers the held requests, and every later one at once.
  void release() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->released = true;
    }
    shared_->changed.notify_all();
  }

 private:
  static constexpr std::chrono::seconds kLongestHold{60};
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    ScriptedReply reply;
    std::size_t held = 0;
    bool released = false;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tevra::testing
