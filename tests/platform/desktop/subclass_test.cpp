/*
 * Tests how procedures installed over a window see and shape its messages. Each test creates
 * windows through the fixture, installs a lambda with set_window_subclass, triggers messages
 * through desktop_ or control_, and checks what the lambda recorded. A procedure either passes the
 * message on with next, so that older procedures and the default handling follow, or returns its
 * own answer and stops it there. Procedures run inside the triggering call, so the locals they
 * capture can be read once it returns.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/platform/desktop/desktop_fixture.hpp"

namespace tevra::platform::desktop::testing {
namespace {

using Subclassing = DesktopTest;

constexpr SubclassId kId = 657313;

// Moving the band to {1300, 0, 1800, 1040} calls the procedure at depth 1, which sets the
// neighbour's right edge to 1300 and then corrects the band. The correction calls it again at
// depth 2 with left 1426, which moves the neighbour to 1426. The right edge is now 1920, so the
// recursion ends.
TEST_F(Subclassing, ANotificationMovesAnotherWindowAndCorrectsItsOwnWindowReentrantly) {
  WindowHandle band = own("band", {1426, 0, 1920, 1040});
  WindowHandle other = foreign("Notepad", {0, 0, 1800, 1000});
  std::vector<Rect> seen;
  std::vector<std::thread::id> threads;
  int depth = 0, deepest = 0;
  ASSERT_TRUE(desktop_.set_window_subclass(band, kId, [&](WindowHandle self, const Message& m, const NextProc& next) {
    if (m.id == msg::kWindowPosChanged) {
      ++depth;
      deepest = std::max(deepest, depth);
      seen.push_back(m.pos->rect);
      threads.push_back(std::this_thread::get_id());
      // Keep the neighbour left of the band, and the band on the right edge: both calls go back
      // into the desktop from inside its own notification.
      (void)desktop_.set_window_pos(other, kTop, {0, 0, m.pos->rect.left, 1040}, pos::kNoZOrder | pos::kNoActivate);
      // The neighbour has to be moved before this correction: done afterwards, the outer call
      // could overwrite the nested call's 1426 with its own older left edge, 1300.
      if (m.pos->rect.right != 1920)
        (void)desktop_.set_window_pos(self, kTop, {1426, 0, 1920, 1040}, pos::kNoZOrder | pos::kNoActivate);
      --depth;
    }
    return next(m);
  }));

  // Moved from another thread: the notifications run on that thread, before the move returns.
  std::thread mover([&] {
    ASSERT_TRUE(desktop_.set_window_pos(band, kTop, {1300, 0, 1800, 1040}, pos::kNoZOrder | pos::kNoActivate));
    EXPECT_EQ(seen.size(), 2u);
  });
  // Taken before join, since a joined std::thread no longer has an id to compare with.
  const auto mover_id = mover.get_id();
  mover.join();

  EXPECT_EQ(seen, (std::vector<Rect>{{1300, 0, 1800, 1040}, {1426, 0, 1920, 1040}}));
  EXPECT_EQ(threads, (std::vector{mover_id, mover_id}));
  EXPECT_EQ(deepest, 2);  // the correction's notification arrived inside the first one
  EXPECT_EQ(desktop_.window_rect(band), (Rect{1426, 0, 1920, 1040}));
  EXPECT_EQ(desktop_.window_rect(other), (Rect{0, 0, 1426, 1040}));
}

TEST_F(Subclassing, ProceduresChainFromTheNewestAndCanAnswerOrChangeTheProposedRectangle) {
  WindowHandle band = own("band", {1426, 0, 1920, 1040});
  std::vector<std::string> order;
  ASSERT_TRUE(desktop_.set_window_subclass(band, 1, [&](WindowHandle, const Message& m, const NextProc& next) {
    if (m.id == msg::kSizing) order.push_back("first");
    return next(m);
  }));
  ASSERT_TRUE(desktop_.set_window_subclass(band, 2, [&](WindowHandle, const Message& m, const NextProc& next) -> MessageResult {
    switch (m.id) {
      case msg::kSizing:
        order.push_back("second");
        // The rectangle is edited in place before next, so the older procedure and the window get
        // the clamped value: a proposed left of 1000 becomes max(1000, 1234) = 1234.
        m.rect->left = std::max(m.rect->left, 1920 - 686);  // at most 686 wide
        return next(m);
      case msg::kMoving: {
        *m.rect = {1426, 0, 1920, 1040};  // cannot be dragged
        return 1;
      }
      case msg::kSysCommand: {
        // A system command's low bits can carry extra data, so only the masked value is compared.
        auto cmd = m.wparam & sys_command::kMask;
        if (cmd == sys_command::kMinimize || cmd == sys_command::kMaximize) return 0;  // refused
        return next(m);
      }
      default: return next(m);
    }
  }));

  EXPECT_EQ(control_->user_resize(band, {1000, 0, 1920, 1040}, 1), (Rect{1234, 0, 1920, 1040}));
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(desktop_.window_rect(band), (Rect{1234, 0, 1920, 1040}));
  EXPECT_EQ(control_->user_move(band, {0, 0, 686, 1040}), (Rect{1426, 0, 1920, 1040}));

  control_->system_command(band, sys_command::kMaximize);
  control_->system_command(band, sys_command::kMinimize);
  EXPECT_FALSE(desktop_.is_maximized(band));
  EXPECT_FALSE(desktop_.is_minimized(band));
  // Without the subclass the default handling applies.
  ASSERT_TRUE(desktop_.remove_window_subclass(band, 2));
  EXPECT_FALSE(desktop_.remove_window_subclass(band, 2));
  control_->system_command(band, sys_command::kMinimize);
  EXPECT_TRUE(desktop_.is_minimized(band));
}

TEST_F(Subclassing, DestroyAndEndSessionReachTheProcedureWhichMayRemoveItself) {
  WindowHandle band = own("band", {1426, 0, 1920, 1040});
  WindowHandle child = desktop_.create_window({.class_name = "child", .parent = band}).value();
  std::vector<MessageId> heard;
  std::vector<bool> existed;
  ASSERT_TRUE(desktop_.set_window_subclass(band, kId, [&](WindowHandle self, const Message& m, const NextProc& next) {
    heard.push_back(m.id);
    if (m.id == msg::kDestroy) {
      // The destroy message comes while the window and its child both still exist; the child is
      // gone only afterwards.
      existed.push_back(desktop_.is_window(self) && desktop_.is_window(child));
      EXPECT_TRUE(desktop_.remove_window_subclass(self, kId));
    }
    // next still has to work here, although the procedure has just removed itself.
    return next(m);
  }));
  control_->end_session();
  ASSERT_TRUE(desktop_.destroy_window(band));
  EXPECT_EQ(heard, (std::vector{msg::kEndSession, msg::kDestroy}));
  EXPECT_EQ(existed, std::vector{true});
  EXPECT_FALSE(desktop_.is_window(band));
  EXPECT_FALSE(desktop_.is_window(child));
}

TEST_F(Subclassing, ActivationIsAnnouncedToBothWindows) {
  WindowHandle main = own("main", {0, 0, 10, 10});
  WindowHandle word = foreign("OpusApp", {0, 0, 800, 600});
  std::vector<std::uint64_t> activations;
  // main took the foreground when it was created, before this procedure was installed, so the list
  // starts with main losing it to word.
  ASSERT_TRUE(desktop_.set_window_subclass(main, kId, [&](WindowHandle, const Message& m, const NextProc& next) {
    if (m.id == msg::kActivate) activations.push_back(m.wparam);
    return next(m);
  }));
  ASSERT_TRUE(control_->activate(word));
  ASSERT_TRUE(desktop_.set_foreground_window(main));
  EXPECT_EQ(activations, (std::vector{activate::kInactive, activate::kActive}));
}

}  // namespace
}  // namespace tevra::platform::desktop::testing
