#pragma once
// An application built and run on a thread of its own, which is then its main thread, as the
// program runs it: the test acts from other threads, as the user and the other applications do.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/shell/shell.hpp"
#include "vocabulary/result.hpp"

namespace tevra::platform::shell::test {

// How long the loop may take to start, to run what it was given or to end.
inline constexpr std::chrono::seconds kLoopLimit{10};

class RunningApp {
 public:
  // `build` makes the application on the loop's thread.
  explicit RunningApp(std::function<Result<Application>()> build) {
    auto ready = std::make_shared<std::promise<std::optional<AppHandle>>>();
    auto handle = ready->get_future();
    ended_ = exit_code_.get_future().share();
    loop_ = std::thread([this, ready, build = std::move(build)] {
      auto app = build();
      if (!app) {
        ADD_FAILURE() << app.error();
        ready->set_value(std::nullopt);
        exit_code_.set_value(-1);
        return;
      }
      main_thread_ = std::this_thread::get_id();
      const int code = app->run([this, ready](const AppHandle& a, const RunEvent& event) {
        {
          std::lock_guard lock(mutex_);
          run_events_.push_back(event.kind);
        }
        if (event.kind == RunEventKind::Ready) ready->set_value(a);
      });
      exit_code_.set_value(code);
    });
    if (handle.wait_for(kLoopLimit) == std::future_status::ready) {
      app_ = handle.get();
    } else {
      ADD_FAILURE() << "the loop did not start";
    }
  }

  // Ends the loop if it still runs, and waits for its thread within the limit.
  ~RunningApp() {
    if (app_ && ended_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) app_->exit(0);
    if (ended_.wait_for(kLoopLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the loop did not end";
      loop_.detach();
      return;
    }
    loop_.join();
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // Nothing when the application did not start.
  const std::optional<AppHandle>& handle() const { return app_; }
  std::thread::id main_thread() const { return main_thread_; }
  // Ready with the loop's exit code once it has ended.
  const std::shared_future<int>& ended() const { return ended_; }
  std::vector<RunEventKind> run_events() {
    std::lock_guard lock(mutex_);
    return run_events_;
  }

  // Runs `work` on the main thread and waits for it; false when it did not run within the limit.
  bool on_main(std::function<void()> work) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    if (!app_ || !app_->run_on_main_thread([work = std::move(work), done] {
          work();
          done->set_value();
        })) {
      return false;
    }
    return finished.wait_for(kLoopLimit) == std::future_status::ready;
  }

 private:
  std::optional<AppHandle> app_;
  std::thread::id main_thread_;
  std::promise<int> exit_code_;
  std::shared_future<int> ended_;
  std::mutex mutex_;
  std::vector<RunEventKind> run_events_;
  std::thread loop_;
};

}  // namespace tevra::platform::shell::test
