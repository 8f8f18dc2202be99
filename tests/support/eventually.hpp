#pragma once
// Waiting in real time for something another thread does.
#include <chrono>
#include <thread>

namespace tevra::testing {

// Asks `done` every millisecond until it holds or `limit` has passed, and gives its last answer.
// The limit is generous on purpose: these waits end at once on a quiet machine, and a busy one
// (two cores, a container starting beside the tests) can hold a thread back for seconds.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tevra::testing
