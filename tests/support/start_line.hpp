// Threads that should start a step at the same instant wait at a line until all of them are
// there. (Not std::latch or std::barrier: GCC 12's, on MinGW-w64's threads under Wine, now and
// then leave a waiter asleep after the last one has arrived.)
#pragma once

#include <atomic>
#include <thread>

namespace tevra::testing {

class StartLine {
 public:
  explicit StartLine(int runners) : runners_(runners) {}
  void arrive_and_wait() {
    arrived_.fetch_add(1);
    while (arrived_.load() < runners_) std::this_thread::yield();
  }

 private:
  const int runners_;
  std::atomic<int> arrived_{0};
};

}  // namespace tevra::testing
