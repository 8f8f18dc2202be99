/*
 * Drives a simulated desktop's app bar messages and checks their effect on the primary monitor's
 * work area, on a maximized window and on another bar. A bar registers with New, may ask with
 * QueryPos, reserves with SetPos and gives its space back with Remove or by being destroyed; the
 * reply is 1 when accepted and 0 when refused. The message data goes in by reference, so the
 * granted rectangle is read back from the same object.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/desktop/desktop_fixture.hpp"

namespace tevra::platform::desktop::testing {
namespace {

// Must be the id the bars register with, since the notification test picks its messages out by it.
constexpr MessageId kCallback = msg::kApp + 0x51;

class AppBar : public DesktopTest {
 protected:
  AppBarData data(WindowHandle w, Rect rect = {}) {
    AppBarData d;
    d.window = w;
    d.callback_message = kCallback;
    d.edge = AppBarEdge::Right;
    d.rect = rect;
    return d;
  }
  Rect work() { return desktop_.monitor_info(primary()).value().work; }
};

TEST_F(AppBar, ARefusedRegistrationChangesNothing) {
  WindowHandle band = own("band", {1426, 0, 1920, 1040});
  control_->set_app_bar_refused(true);
  auto d = data(band);
  EXPECT_EQ(desktop_.app_bar_message(AppBarMessage::New, d), 0u);
  EXPECT_TRUE(control_->app_bars().empty());
  d.rect = {1426, 0, 1920, 1080};
  EXPECT_EQ(desktop_.app_bar_message(AppBarMessage::SetPos, d), 0u);  // not registered
  EXPECT_EQ(work(), (Rect{0, 0, 1920, 1040}));

  control_->set_app_bar_refused(false);
  EXPECT_EQ(desktop_.app_bar_message(AppBarMessage::New, d), 1u);
  // A window is registered once: a second registration is refused.
  EXPECT_EQ(desktop_.app_bar_message(AppBarMessage::New, d), 0u);
}

TEST_F(AppBar, ReservingTheRightEdgeShrinksTheWorkAreaAndMaximizedWindowsUntilRemoved) {
  WindowHandle band = own("band", {1426, 0, 1920, 1040});
  WindowHandle maximized = foreign("OpusApp", {100, 100, 900, 700});
  desktop_.show_window(maximized, ShowCommand::Maximize);
  // Recording starts after the maximize, so that move is left out and the list holds only what the
  // app bar messages cause.
  std::vector<Rect> maximized_moves;
  ASSERT_TRUE(desktop_.set_window_subclass(maximized, 1, [&](WindowHandle, const Message& m, const NextProc& next) {
    if (m.id == msg::kWindowPosChanged) maximized_moves.push_back(m.pos->rect);
    return next(m);
  }));

  auto d = data(band);
  ASSERT_EQ(desktop_.app_bar_message(AppBarMessage::New, d), 1u);
  d.rect = {1426, 0, 1920, 1080};
  ASSERT_EQ(desktop_.app_bar_message(AppBarMessage::QueryPos, d), 1u);
  EXPECT_EQ(d.rect, (Rect{1426, 0, 1920, 1080}));
  EXPECT_EQ(work(), (Rect{0, 0, 1920, 1040}));  // a query reserves nothing
  ASSERT_EQ(desktop_.app_bar_message(AppBarMessage::SetPos, d), 1u);
  EXPECT_EQ(work(), (Rect{0, 0, 1426, 1040}));
  EXPECT_EQ(desktop_.window_rect(maximized), (Rect{0, 0, 1426, 1040}));
  // A single entry: SetPos moved the window once, and registering and querying did not move it.
  EXPECT_EQ(maximized_moves, (std::vector<Rect>{{0, 0, 1426, 1040}}));

  ASSERT_EQ(desktop_.app_bar_message(AppBarMessage::Remove, d), 1u);
  EXPECT_EQ(work(), (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(desktop_.window_rect(maximized), (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(desktop_.app_bar_message(AppBarMessage::Remove, d), 0u);
}

TEST_F(AppBar, ASecondBarOnTheSameEdgeIsPushedInwardsAndTheFirstHearsOfIt) {
  WindowHandle first = own("first", {1720, 0, 1920, 1040});
  WindowHandle second = own("second", {1420, 0, 1920, 1040});
  std::vector<std::uint64_t> heard;
  ASSERT_TRUE(desktop_.set_window_subclass(first, 1, [&](WindowHandle, const Message& m, const NextProc& next) {
    if (m.id == kCallback) return heard.push_back(m.wparam), MessageResult{0};
    return next(m);
  }));
  auto a = data(first, {1720, 0, 1920, 1080});
  // Asks for 1620 to 1920, 300 wide; the first bar will already hold 1720 to 1920, so this one
  // shifts left by 200, to 1420 to 1720.
  auto b = data(second, {1620, 0, 1920, 1080});
  ASSERT_EQ(desktop_.app_bar_message(AppBarMessage::New, a), 1u);
  ASSERT_EQ(desktop_.app_bar_message(AppBarMessage::New, b), 1u);
  ASSERT_EQ(desktop_.app_bar_message(AppBarMessage::SetPos, a), 1u);
  ASSERT_EQ(desktop_.app_bar_message(AppBarMessage::SetPos, b), 1u);
  EXPECT_EQ(b.rect, (Rect{1420, 0, 1720, 1080}));  // same width, left of the first bar
  EXPECT_EQ(work(), (Rect{0, 0, 1420, 1040}));
  // One entry for four messages: the first bar hears of the second's SetPos, not of the
  // registrations or its own SetPos.
  EXPECT_EQ(heard, std::vector{app_bar_notify::kPosChanged});

  control_->notify_full_screen_app(primary(), true);
  control_->notify_app_bars_pos_changed();
  EXPECT_EQ(heard, (std::vector{app_bar_notify::kPosChanged, app_bar_notify::kFullScreenApp,
                                app_bar_notify::kPosChanged}));
  // A destroyed bar gives its space back.
  ASSERT_TRUE(desktop_.destroy_window(second));
  // The first bar still holds its 200, so the right edge returns to 1720, not 1920.
  EXPECT_EQ(work(), (Rect{0, 0, 1720, 1040}));
}

}  // namespace
}  // namespace tevra::platform::desktop::testing
