/*
 * Checks on the desktop model how foreground and mouse hooks report events, how they are refused,
 * and how posted messages reach a window through its thread's loop. The hook tests install on a
 * second thread that then runs the message loop, cause events from their own thread through
 * control_ and desktop_, and wait for delivery before comparing. What the callbacks record is
 * shared between the two threads, so it is read under a mutex, or after the thread has been
 * joined.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/platform/desktop/desktop_fixture.hpp"

namespace tevra::platform::desktop::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 5s;  // only reached when delivery is broken

// A hook thread as the program runs one: install, hand back the hook and the thread id, run the
// message loop until a quit message arrives.
class HookThread {
 public:
  // Returns only once install has run on the new thread, so a test can look at hook_ and cause
  // events straight away. install is copied into the thread, but what its lambdas capture by
  // reference is not: declare those objects before the HookThread, so that it is stopped before
  // they go.
  template <class Install>
  HookThread(Desktop& desktop, Install install) : desktop_(desktop) {
    std::promise<std::pair<Result<HookHandle>, ThreadId>> ready;
    auto answer = ready.get_future();
    thread_ = std::thread([this, install, ready = std::move(ready)]() mutable {
      // Written before the promise is fulfilled, so the constructor's get() makes it visible to
      // the test's thread without a lock.
      thread_id_ = std::this_thread::get_id();
      auto hook = install();
      ready.set_value({hook, desktop_.current_thread_id()});
      // After a refused hook the loop is not entered: the thread ends and loop_result_ stays -1.
      if (hook) loop_result_ = desktop_.run_message_loop();
    });
    std::tie(hook_, id_) = answer.get();
  }
  ~HookThread() { stop(); }
  void stop() {
    // A second call finds the thread joined and does nothing, so the destructor may follow an
    // explicit stop().
    if (!thread_.joinable()) return;
    // Unhooks first, then ends the loop; without the quit message the join below would wait for
    // ever.
    if (hook_) desktop_.unhook(*hook_);
    desktop_.post_thread_message(id_, msg::kQuit, 7);
    thread_.join();
  }
  std::thread::id thread_id() const { return thread_id_; }
  Result<HookHandle> hook_{std::unexpected("")};
  ThreadId id_ = 0;
  // Written by the hook thread as its loop ends, so read it only after stop() has joined that
  // thread.
  std::int64_t loop_result_ = -1;

 private:
  Desktop& desktop_;
  std::thread thread_;
  // Kept apart because thread_ no longer gives the id once joined; id_ is the desktop's own number
  // for the same thread, the one messages are posted to.
  std::thread::id thread_id_;
};

using Hooks = DesktopTest;

TEST_F(Hooks, ForegroundChangesArriveInOrderOnTheHookThreadWithoutOurOwnWindows) {
  WindowHandle a = foreign("A", {0, 0, 10, 10}, 7001);
  WindowHandle b = foreign("B", {0, 0, 10, 10}, 7002);
  WindowHandle main = own("main", {0, 0, 10, 10}, /*activate=*/false);
  std::mutex m;
  std::vector<WindowHandle> seen;
  std::vector<std::thread::id> threads;
  HookThread watcher(desktop_, [&] {
    return desktop_.set_foreground_hook(
        [&](const WinEvent& e) {
          std::lock_guard lock(m);
          EXPECT_EQ(e.event, kEventSystemForeground);
          EXPECT_EQ(e.object_id, kObjectIdWindow);
          seen.push_back(e.window);
          threads.push_back(std::this_thread::get_id());
        },
        /*skip_own_process=*/true);
  });
  ASSERT_TRUE(watcher.hook_.has_value());

  ASSERT_TRUE(control_->activate(a));
  ASSERT_TRUE(control_->activate(main));  // our own: not reported
  ASSERT_TRUE(control_->activate(b));
  ASSERT_TRUE(desktop_.set_foreground_window(a));
  // The callbacks run on the other thread, so seen may still be short until this returns.
  ASSERT_TRUE(control_->wait_for_hooks(kLimit));
  {
    // Scoped, because m is not recursive and is locked again at the end of the test.
    std::lock_guard lock(m);
    // Four changes were made, to a, main, b and a; skipping main leaves three.
    EXPECT_EQ(seen, (std::vector{a, b, a}));
    EXPECT_EQ(threads, std::vector(3, watcher.thread_id()));
  }

  // Unhooked and stopped: the loop returns the quit code and later changes go nowhere.
  watcher.stop();
  EXPECT_EQ(watcher.loop_result_, 7);
  ASSERT_TRUE(control_->activate(b));
  EXPECT_TRUE(control_->wait_for_hooks(kLimit));
  std::lock_guard lock(m);
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Hooks, MouseEventsArriveInOrderAndAClickActivatesTheWindowUnderIt) {
  WindowHandle word = foreign("OpusApp", {0, 0, 800, 600});
  WindowHandle popup = own("popup", {900, 100, 1196, 372}, /*activate=*/false);
  ASSERT_TRUE(desktop_.set_window_ex_style(popup, ex_style::kNoActivate | ex_style::kToolWindow));
  std::mutex m;
  std::vector<std::pair<MessageId, Point>> seen;
  HookThread hook(desktop_, [&] {
    return desktop_.set_mouse_hook([&](int code, MessageId message, const MouseHookData& data) {
      EXPECT_EQ(code, kHookAction);
      std::lock_guard lock(m);
      seen.emplace_back(message, data.point);
      // Passes the event along the chain; under Win32 rules a nonzero result from a mouse hook
      // would swallow it.
      return desktop_.call_next_hook(code, message, data);
    });
  });
  ASSERT_TRUE(hook.hook_.has_value());

  control_->click({10, 10});
  control_->mouse_event(msg::kMouseMove, {20, 20});
  // The point lies within the popup's 900 to 1196 by 100 to 372, while {10, 10} above lies in
  // Word's window.
  control_->click({950, 150}, msg::kRButtonDown);
  ASSERT_TRUE(control_->wait_for_hooks(kLimit));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<std::pair<MessageId, Point>>{{msg::kLButtonDown, {10, 10}},
                                                             {msg::kLButtonUp, {10, 10}},
                                                             {msg::kMouseMove, {20, 20}},
                                                             {msg::kRButtonDown, {950, 150}},
                                                             {msg::kRButtonUp, {950, 150}}}));
  }
  // The click on Word activated it; the one on the non-activating popup did not take it away.
  EXPECT_EQ(desktop_.foreground_window(), word);
}

TEST_F(Hooks, ARefusedHookFailsAndPostedMessagesReachTheirWindowsThroughTheLoop) {
  control_->set_hooks_refused(true);
  EXPECT_FALSE(desktop_.set_mouse_hook([](int, MessageId, const MouseHookData&) { return 0; }).has_value());
  EXPECT_FALSE(desktop_.set_foreground_hook([](const WinEvent&) {}, false).has_value());
  control_->set_hooks_refused(false);

  // A window created on a thread gets what is posted to it when that thread runs its loop.
  std::promise<WindowHandle> created;
  std::vector<MessageId> heard;
  ThreadId loop_thread = 0;
  // heard and loop_thread need no lock, as the test reads them only after join().
  std::thread t([&] {
    WindowHandle w = desktop_.create_window({.class_name = "hidden", .visible = false}).value();
    desktop_.set_window_subclass(w, 1, [&](WindowHandle, const Message& m, const NextProc& next) {
      heard.push_back(m.id);
      return next(m);
    });
    loop_thread = desktop_.current_thread_id();
    created.set_value(w);
    desktop_.run_message_loop();
  });
  WindowHandle w = created.get_future().get();
  EXPECT_TRUE(desktop_.post_message(w, msg::kApp + 1));
  EXPECT_TRUE(desktop_.post_message(w, msg::kApp + 2));
  // Posted last, so both window messages are ahead of it. It goes to the thread and not to the
  // window, so the subclass does not hear it.
  EXPECT_TRUE(desktop_.post_thread_message(desktop_.window_thread_id(w), msg::kQuit));
  t.join();
  EXPECT_EQ(heard, (std::vector{msg::kApp + 1, msg::kApp + 2}));
  EXPECT_EQ(desktop_.window_thread_id(w), loop_thread);
  EXPECT_FALSE(desktop_.post_thread_message(999999, msg::kQuit));  // no such thread
}

}  // namespace
}  // namespace tevra::platform::desktop::testing
