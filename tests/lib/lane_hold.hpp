#pragma once
// A job of the test's own that holds an application's target lane until released: what is handed
// to the lane meanwhile waits behind it (a paste held up in a slow application).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "simulation/commands.hpp"

namespace tevra::lib::test {

// Holds the application's lane with a job of its own until released: what is handed to the
// lane meanwhile waits behind it.
class LaneHold {
 public:
  explicit LaneHold(const platform::shell::AppHandle& app) {
    ticket_ = simulation::post_to_target_lane(app, "collage retenu", [this](const simulation::InsertionContext&) {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    });
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; }));
  }
  ~LaneHold() { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    (void)ticket_.wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  simulation::LaneTicket ticket_;
};

}  // namespace tevra::lib::test
