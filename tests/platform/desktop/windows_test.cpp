/*
 * Checks the desktop model's windows, monitors and message log. Tests build the scene with the
 * fixture's helpers and with control_, which plays the parts outside the program, such as other
 * processes' windows, extra monitors and failing queries; they then act and ask through desktop_.
 * Stacking, foreground and focus are state that successive calls change, so the steps inside a
 * test depend on their order, while GoogleTest gives each test a new fixture object.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/desktop/desktop_fixture.hpp"

namespace tevra::platform::desktop::testing {
namespace {

using Windows = DesktopTest;

// The z-order has two bands, topmost windows in front of the others, and a new or raised window
// goes to the head of its own band. The empty rectangle in these calls is ignored because kNoMove
// and kNoSize are set.
TEST_F(Windows, NewWindowsStackInFrontAndTopmostOnesStayAboveTheRest) {
  WindowHandle a = foreign("A", {0, 0, 100, 100});
  WindowHandle b = foreign("B", {0, 0, 100, 100});
  EXPECT_EQ(desktop_.top_level_windows(), (std::vector{b, a}));
  EXPECT_EQ(desktop_.related_window(b, Related::Next), a);
  EXPECT_EQ(desktop_.related_window(a, Related::Next), kNoWindow);
  EXPECT_EQ(desktop_.related_window(a, Related::Previous), b);

  // A topmost window stays in front of windows raised after it.
  ASSERT_TRUE(desktop_.set_window_pos(a, kTopmost, {}, pos::kNoMove | pos::kNoSize | pos::kNoActivate));
  EXPECT_TRUE(desktop_.window_ex_style(a) & ex_style::kTopmost);
  WindowHandle c = foreign("C", {0, 0, 100, 100});
  // The order before this call is a, c, b, since c was created behind the topmost a; raising b
  // takes it past c but not past a.
  ASSERT_TRUE(desktop_.set_window_pos(b, kTop, {}, pos::kNoMove | pos::kNoSize | pos::kNoActivate));
  EXPECT_EQ(desktop_.top_level_windows(), (std::vector{a, b, c}));

  // Leaving the topmost band puts it at the head of the others; Bottom sends it behind all.
  ASSERT_TRUE(desktop_.set_window_pos(a, kNoTopmost, {}, pos::kNoMove | pos::kNoSize | pos::kNoActivate));
  EXPECT_FALSE(desktop_.window_ex_style(a) & ex_style::kTopmost);
  // The list is the same as before, as a was already ahead of b and c; only the style bit shows
  // that it left the topmost band.
  EXPECT_EQ(desktop_.top_level_windows(), (std::vector{a, b, c}));
  ASSERT_TRUE(desktop_.set_window_pos(a, kBottom, {}, pos::kNoMove | pos::kNoSize | pos::kNoActivate));
  EXPECT_EQ(desktop_.top_level_windows(), (std::vector{b, c, a}));
  ASSERT_TRUE(desktop_.set_window_pos(a, InsertAfter::after(b), {}, pos::kNoMove | pos::kNoSize | pos::kNoActivate));
  EXPECT_EQ(desktop_.top_level_windows(), (std::vector{b, a, c}));
  // No activation was asked for: nothing came to the foreground.
  EXPECT_EQ(desktop_.foreground_window(), kNoWindow);
}

// Foreground and z-order are separate: a window may be in front without being the foreground one,
// and a foreground window that is hidden, minimized or destroyed has to give up the foreground.
TEST_F(Windows, ForegroundFollowsActivationAndLeavesHiddenOrMinimizedWindows) {
  WindowHandle word = foreign("OpusApp", {0, 0, 800, 600});
  WindowHandle notepad = foreign("Notepad", {100, 100, 500, 400}, 7001);
  EXPECT_EQ(desktop_.foreground_window(), kNoWindow);  // created without activation

  ASSERT_TRUE(control_->activate(word));
  EXPECT_EQ(desktop_.foreground_window(), word);
  EXPECT_EQ(desktop_.top_window(), word);
  EXPECT_EQ(desktop_.focus_window(), word);

  // Our own window comes to the foreground when shown, and not when asked not to.
  WindowHandle main = own("main", {1000, 100, 1550, 300});
  EXPECT_EQ(desktop_.foreground_window(), main);
  WindowHandle quiet = own("popup", {0, 0, 10, 10}, /*activate=*/false);
  EXPECT_EQ(desktop_.foreground_window(), main);
  EXPECT_EQ(desktop_.window_process_id(quiet), desktop_.current_process_id());

  // Hiding the foreground window hands the foreground to the next window in z-order that can
  // take it (the popup, created last, is in front).
  EXPECT_EQ(desktop_.top_level_windows(), (std::vector{quiet, main, word, notepad}));
  desktop_.show_window(main, ShowCommand::Hide);
  EXPECT_FALSE(desktop_.is_visible(main));
  // The popup was created without activation, but that held only for its creation: it can still
  // inherit the foreground, being visible and first in z-order.
  EXPECT_EQ(desktop_.foreground_window(), quiet);

  ASSERT_TRUE(desktop_.set_foreground_window(notepad));
  EXPECT_EQ(desktop_.top_window(), notepad);
  desktop_.show_window(notepad, ShowCommand::Minimize);
  EXPECT_TRUE(desktop_.is_minimized(notepad));
  EXPECT_TRUE(desktop_.is_visible(notepad));  // minimized windows stay visible
  EXPECT_NE(desktop_.foreground_window(), notepad);

  // Bringing a minimized window to the foreground restores it.
  ASSERT_TRUE(desktop_.set_foreground_window(notepad));
  EXPECT_FALSE(desktop_.is_minimized(notepad));
  // The rectangle from before the minimize comes back, so the model has to keep it while the
  // window is minimized.
  EXPECT_EQ(desktop_.window_rect(notepad), (Rect{100, 100, 500, 400}));

  // A destroyed foreground window leaves the foreground too.
  ASSERT_TRUE(desktop_.destroy_window(notepad));
  EXPECT_FALSE(desktop_.is_window(notepad));
  EXPECT_NE(desktop_.foreground_window(), notepad);
}

// Focus can sit on a child while the foreground belongs to its top-level window, which remembers
// the child that had the focus when another window is activated.
TEST_F(Windows, FocusOnAChildBringsItsTopLevelWindowForward) {
  WindowHandle word = foreign("OpusApp", {0, 0, 800, 600});
  ForeignWindowSpec child;
  child.pid = 7000;
  child.class_name = "_WwG";
  child.parent = word;
  child.style = style::kChild;
  child.rect = {10, 10, 790, 590};
  WindowHandle doc = control_->create_foreign_window(child).value();
  WindowHandle other = foreign("Notepad", {0, 0, 10, 10}, 7001);
  ASSERT_TRUE(control_->activate(other));

  ASSERT_TRUE(desktop_.set_focus(doc));
  EXPECT_EQ(desktop_.foreground_window(), word);
  EXPECT_EQ(desktop_.focus_window(), doc);
  EXPECT_EQ(desktop_.related_window(doc, Related::Root), word);
  EXPECT_EQ(desktop_.related_window(doc, Related::Parent), word);
  EXPECT_EQ(desktop_.child_windows(word), std::vector{doc});
  // The child keeps the focus when its window comes back to the foreground.
  ASSERT_TRUE(control_->activate(other));
  ASSERT_TRUE(control_->activate(word));
  EXPECT_EQ(desktop_.focus_window(), doc);
  // A hidden parent hides its child.
  desktop_.show_window(word, ShowCommand::Hide);
  // doc itself was never hidden: visibility also depends on the parent.
  EXPECT_FALSE(desktop_.is_visible(doc));
}

TEST_F(Windows, WhatTheDesktopTellsAboutAWindow) {
  ForeignWindowSpec desc;
  desc.pid = 7100;
  desc.image_path = "C:\\Program Files\\Microsoft Office\\WINWORD.EXE";
  desc.class_name = "#32770";
  desc.title = "Enregistrer sous";
  desc.rect = {200, 200, 700, 600};
  desc.style = style::kPopup | style::kCaption;
  desc.ex_style = ex_style::kToolWindow;
  desc.frame = {7, 0, 7, 7};
  desc.cloaked = true;
  WindowHandle owner = foreign("OpusApp", {0, 0, 800, 600}, 7100);
  desc.owner = owner;
  WindowHandle dialog = control_->create_foreign_window(desc).value();

  EXPECT_EQ(desktop_.class_name(dialog), "#32770");
  EXPECT_EQ(desktop_.window_text(dialog), "Enregistrer sous");
  EXPECT_EQ(desktop_.window_process_id(dialog), 7100u);
  EXPECT_EQ(desktop_.window_thread_id(dialog), desktop_.window_thread_id(owner));
  EXPECT_EQ(desktop_.process_image_path(7100), desc.image_path);
  EXPECT_EQ(desktop_.related_window(dialog, Related::Owner), owner);
  EXPECT_EQ(desktop_.window_style(dialog), style::kPopup | style::kCaption | style::kVisible);
  EXPECT_EQ(desktop_.window_ex_style(dialog), ex_style::kToolWindow);
  // The answer is optional, so comparing it with true demands both that the query succeeded and
  // that the window is cloaked; testing the optional alone would also pass on a present false.
  EXPECT_EQ(desktop_.is_cloaked(dialog), true);
  EXPECT_EQ(desktop_.window_rect(dialog), (Rect{200, 200, 700, 600}));
  // The margins {7, 0, 7, 7} come off the sides: 200 + 7 = 207 on the left, 700 - 7 = 693 on the
  // right, 600 - 7 = 593 at the bottom. The client rectangle starts at the origin with the size
  // left over: 693 - 207 = 486 by 593 - 200 = 393.
  EXPECT_EQ(desktop_.extended_frame_bounds(dialog), (Rect{207, 200, 693, 593}));
  EXPECT_EQ(desktop_.client_rect(dialog), (Rect{0, 0, 486, 393}));
  EXPECT_FALSE(desktop_.is_hung(dialog));
  ASSERT_TRUE(control_->set_hung(dialog, true));
  EXPECT_TRUE(desktop_.is_hung(dialog));

  // Queries that fail on the system can be made to fail.
  ASSERT_TRUE(control_->set_query_fails(dialog, WindowQuery::FrameBounds, true));
  ASSERT_TRUE(control_->set_query_fails(dialog, WindowQuery::Cloaked, true));
  ASSERT_TRUE(control_->set_query_fails(dialog, WindowQuery::Placement, true));
  EXPECT_FALSE(desktop_.extended_frame_bounds(dialog).has_value());
  EXPECT_FALSE(desktop_.is_cloaked(dialog).has_value());
  EXPECT_FALSE(desktop_.window_placement(dialog).has_value());
  EXPECT_TRUE(desktop_.window_rect(dialog).has_value());
  control_->set_process_inaccessible(7100, true);
  EXPECT_FALSE(desktop_.process_image_path(7100).has_value());
  EXPECT_FALSE(desktop_.process_image_path(9999).has_value());

  // Destroying the owner takes its owned windows with it; every query on them then fails.
  ASSERT_TRUE(desktop_.destroy_window(owner));
  EXPECT_FALSE(desktop_.is_window(dialog));
  // A dead handle gives the empty value of each query's type: an empty string here, then 0, then
  // an empty optional.
  EXPECT_EQ(desktop_.class_name(dialog), "");
  EXPECT_EQ(desktop_.window_process_id(dialog), 0u);
  EXPECT_FALSE(desktop_.window_rect(dialog).has_value());
  EXPECT_FALSE(desktop_.destroy_window(dialog));
}

// normal_rect is the whole window rectangle, margins included, and is kept unchanged while the
// window is maximized, so a placement saved earlier can bring back both state and position.
TEST_F(Windows, MaximizeFillsTheWorkAreaAndPlacementRestoresTheNormalRectangle) {
  WindowHandle w = foreign("Notepad", {100, 100, 500, 400});
  ASSERT_TRUE(control_->set_frame_margins(w, {7, 0, 7, 7}));
  auto before = desktop_.window_placement(w).value();
  EXPECT_EQ(before, (Placement{Placement::State::Normal, {100, 100, 500, 400}}));

  desktop_.show_window(w, ShowCommand::Maximize);
  EXPECT_TRUE(desktop_.is_maximized(w));
  // With margins of 7 on the left, right and bottom, the window rectangle itself has to be {-7, 0,
  // 1927, 1047} for the outline to match the work area.
  EXPECT_EQ(desktop_.extended_frame_bounds(w), (Rect{0, 0, 1920, 1040}));  // the visible outline fills it
  EXPECT_EQ(desktop_.window_placement(w)->state, Placement::State::Maximized);
  EXPECT_EQ(desktop_.window_placement(w)->normal_rect, (Rect{100, 100, 500, 400}));

  ASSERT_TRUE(desktop_.set_window_placement(w, before));
  EXPECT_FALSE(desktop_.is_maximized(w));
  EXPECT_EQ(desktop_.window_rect(w), (Rect{100, 100, 500, 400}));

  desktop_.show_window(w, ShowCommand::Maximize);
  desktop_.show_window(w, ShowCommand::Restore);
  EXPECT_EQ(desktop_.window_rect(w), (Rect{100, 100, 500, 400}));
}

TEST_F(Windows, MonitorsFromWindowsAndPointsWithTheirDpi) {
  MonitorHandle left = primary();
  MonitorSpec right_spec;
  right_spec.rect = {1920, 0, 4480, 1440};
  right_spec.work = {1920, 0, 4480, 1400};
  right_spec.dpi = 144;
  MonitorHandle right = control_->add_monitor(right_spec);
  EXPECT_EQ(desktop_.monitors(), (std::vector{left, right}));

  // A window belongs to the monitor with the largest share of it.
  WindowHandle straddling = foreign("A", {1700, 0, 2300, 500});
  // Of its 600 columns, 1700 to 1920 (220) lie on the left monitor and 1920 to 2300 (380) on the
  // right one.
  EXPECT_EQ(desktop_.monitor_from_window(straddling, MonitorFallback::Nearest), right);
  WindowHandle off = foreign("B", {-5000, 0, -4000, 100});
  // Nothing overlaps, so distance decides: the window's right edge is 4000 from the left monitor
  // and 5920 from the other.
  EXPECT_EQ(desktop_.monitor_from_window(off, MonitorFallback::Nearest), left);
  EXPECT_EQ(desktop_.monitor_from_window(off, MonitorFallback::Null), kNoMonitor);
  EXPECT_EQ(desktop_.monitor_from_point({2000, 10}, MonitorFallback::Null), right);
  // The point is 4520 past the right monitor's edge and 7080 past the left one's; the Primary
  // fallback below ignores distance.
  EXPECT_EQ(desktop_.monitor_from_point({9000, 10}, MonitorFallback::Nearest), right);
  EXPECT_EQ(desktop_.monitor_from_point({9000, 10}, MonitorFallback::Primary), left);

  EXPECT_EQ(desktop_.monitor_dpi(right), 144u);
  auto info = desktop_.monitor_info(left).value();
  EXPECT_EQ(info, (MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}));
  // The two flags are independent: with only the second set, the DPI query fails and monitor_info
  // still answers.
  ASSERT_TRUE(control_->set_monitor_queries_fail(right, false, true));
  EXPECT_FALSE(desktop_.monitor_dpi(right).has_value());
  EXPECT_TRUE(desktop_.monitor_info(right).has_value());
  EXPECT_FALSE(desktop_.monitor_info(kNoMonitor).has_value());
}

TEST_F(Windows, SentAndPostedMessagesAreRecorded) {
  WindowHandle doc = foreign("_WwG", {0, 0, 10, 10});
  EXPECT_EQ(desktop_.send_message(doc, msg::kPaste), 0);
  EXPECT_TRUE(desktop_.post_message(doc, msg::kApp + 1, 2, 3));
  EXPECT_FALSE(desktop_.send_message(WindowHandle{12345}, msg::kPaste));  // no such window: not recorded
  // Records keep the order of the calls, and the last field is false for a sent message and true
  // for a posted one.
  EXPECT_EQ(control_->messages(), (std::vector{MessageRecord{doc, 0, msg::kPaste, 0, 0, false},
                                               MessageRecord{doc, 0, msg::kApp + 1, 2, 3, true}}));
  control_->clear_messages();
  EXPECT_TRUE(control_->messages().empty());
}

// Builds its own model instead of using the fixture, because shell_windows is a setting given when
// the model is made. The windows are listed front to back, so the tray comes before Progman.
TEST(DesktopSettings, TheProgramsDesktopHasTheShellsWindows) {
  ModelSettings settings;
  settings.shell_windows = true;
  auto control = make_desktop_model(settings);
  Desktop& d = control->desktop();
  std::vector<std::string> classes;
  for (WindowHandle h : d.top_level_windows()) classes.push_back(d.class_name(h));
  EXPECT_EQ(classes, (std::vector<std::string>{"Shell_TrayWnd", "Progman"}));
  EXPECT_EQ(d.processor_count(), 8u);
  control->set_processor_count(2);
  EXPECT_EQ(d.processor_count(), 2u);
}

}  // namespace
}  // namespace tevra::platform::desktop::testing
