/*
 * Checks the narrow display mode, in which the main window becomes a band at the right edge of the
 * screen and other windows make room for it. The first tests cover the pure arithmetic of widths
 * and ratios. The others drive window commands through the fixture against a simulated desktop and
 * then read back rectangles, app bars, styles and mode events. Most of them enter narrow mode,
 * disturb it in one way and check what is restored. Window hooks run on their own, so a test that
 * depends on them waits for them before it reads a rectangle.
 */
#include "dock/band.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/dock/dock_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::dock::test {
namespace {

constexpr std::uint64_t kLeftEdge = 1;  // the sizing edge of a drag of the left border

// The width is ratio times monitor, rounded, but at least 280 and at most 0.3575 of the monitor.
// 1920 x 0.143 = 274.56 is raised to 280. On a 700 monitor the most is 250.25, so 250 wins over
// the floor for every ratio.
TEST(BandArithmetic, WidthFollowsTheRatioBetweenTheFloorAndTheMost) {
  struct Case {
    std::int32_t monitor;
    double ratio;
    std::int32_t width;
  };
  for (const Case& c : {Case{1920, 0.2574, 494}, Case{1920, 0.143, 280}, Case{1920, 0.3575, 686},
                        Case{2560, 0.143, 366}, Case{700, 0.143, 250}, Case{700, 0.2574, 250},
                        Case{700, 0.3575, 250}, Case{1000, 0.25, 280}, Case{1000, 0.3, 300}}) {
    EXPECT_EQ(band_width(c.monitor, c.ratio), c.width) << c.monitor << " " << c.ratio;
  }
}

TEST(BandArithmetic, HalvesRoundAwayFromZero) {
  // Negative values matter as well, since monitors left of the main one have negative coordinates;
  // -2.5 goes to -3, not to -2.
  EXPECT_EQ(round_pixels(2.5), 3);
  EXPECT_EQ(round_pixels(-2.5), -3);
  EXPECT_EQ(round_pixels(2.4999), 2);
  // 0.3575 x 2200 = 786.5
  EXPECT_EQ(band_width(2200, 0.3575), 787);
}

TEST(BandArithmetic, RatiosAreClampedAndNonFiniteOnesFallBack) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in, out;
  };
  // Finite values go to the nearest limit, 0.143 or 0.3575. Infinities do not: they take the
  // default 0.2574 just as NaN does. The limits themselves pass unchanged.
  for (const Case& c : {Case{0.05, 0.143}, Case{0.9, 0.3575}, Case{0.3, 0.3}, Case{-inf, 0.2574}, Case{inf, 0.2574},
                        Case{std::nan(""), 0.2574}, Case{0.143, 0.143}}) {
    EXPECT_EQ(clamp_ratio(c.in), c.out) << c.in;
  }
}

using DockingTest = DockFixture;

TEST_F(DockingTest, IsDockableAcceptsOnlyOtherApplicationsTopLevelWindows) {
  auto& d = desk().desktop();
  const Rect r{10, 10, 500, 400};
  // Creates a window of another process: a description without a process id gets 77. A failed
  // creation yields kNoWindow, which is caught before the cases are judged.
  auto make = [&](desktop::ForeignWindowSpec desc) {
    desc.pid = desc.pid ? desc.pid : 77;
    desc.rect = r;
    auto made = desk().create_foreign_window(desc);
    EXPECT_TRUE(made) << desc.class_name << ": " << (made ? "" : made.error());
    return made.value_or(desktop::kNoWindow);
  };
  // Also serves as owner and as parent in the cases below, so it has to exist before the table is
  // built.
  const auto plain = make({.class_name = "Notepad"});
  struct Case {
    const char* what;
    WindowHandle window;
    bool dockable;
  };
  // The refused rows depart from an acceptable window in one respect, so each of them tests one
  // condition. Class names are compared exactly: "Progman" is refused and "progman" accepted.
  const Case cases[] = {
      {"an ordinary window", plain, true},
      {"no caption but the application-window style",
       make({.class_name = "A", .style = desktop::style::kPopup, .ex_style = desktop::ex_style::kAppWindow}), true},
      {"hidden", make({.class_name = "A", .visible = false}), false},
      {"minimized", make({.class_name = "A", .minimized = true}), false},
      {"this process's", d.create_window({.class_name = "A", .rect = r, .activate = false}).value(), false},
      {"owned", make({.class_name = "A", .owner = plain}), false},
      {"a tool window", make({.class_name = "A", .ex_style = desktop::ex_style::kToolWindow}), false},
      {"not activating", make({.class_name = "A", .ex_style = desktop::ex_style::kNoActivate}), false},
      {"neither caption nor application style", make({.class_name = "A", .style = desktop::style::kPopup}), false},
      {"cloaked", make({.class_name = "A", .cloaked = true}), false},
      {"a child", make({.class_name = "A", .style = desktop::style::kChild, .parent = plain}), false},
      {"the desktop", make({.class_name = "Progman"}), false},
      {"the task bar", make({.class_name = "Shell_TrayWnd"}), false},
      {"a second task bar", make({.class_name = "Shell_SecondaryTrayWnd"}), false},
      {"a core window", make({.class_name = "Windows.UI.Core.CoreWindow"}), false},
      {"a class differing in case only", make({.class_name = "progman"}), true},
  };
  // Runs first over all cases: a window that was never created would otherwise pass as "not
  // dockable".
  for (const auto& c : cases) ASSERT_NE(c.window, desktop::kNoWindow) << c.what;
  for (const auto& c : cases) EXPECT_EQ(is_dockable_window(d, c.window), c.dockable) << c.what;
  // A failing cloak query counts as not cloaked.
  desk().set_query_fails(plain, desktop::WindowQuery::Cloaked, true);
  EXPECT_TRUE(is_dockable_window(d, plain));
}

TEST_F(DockingTest, NarrowModeDocksTheBandAndFitsTheWindowBelowThenLeavingRestoresEverything) {
  const Rect before{100, 100, 1700, 900};
  const auto app = foreign(before);
  const Rect main_before = rect_of(main_handle());
  // The main window is in front, so the window to fit has to be found behind it.
  ASSERT_TRUE(desk().activate(main_handle()));

  EXPECT_EQ(narrow(), (Json{{"mode", "narrow"}, {"ratio", 0.2574}, {"otherAppResized", true}}));
  ASSERT_EQ(desk().app_bars().size(), 1u);
  EXPECT_EQ(desk().app_bars()[0].callback_message, 0x8051u);
  // The left edge is 1920 - 494 = 1426. The app bar reserves the full height of 1080, while the
  // band window ends at 1040.
  EXPECT_EQ(desk().app_bars()[0].rect, (Rect{1426, 0, 1920, 1080}));
  EXPECT_EQ(rect_of(main_handle()), kBand);
  // The reservation shrinks the work area that the desktop reports, so other programs see the
  // smaller space too.
  EXPECT_EQ(desk().desktop().monitor_info(desk().desktop().monitors()[0])->work, kLeftOfBand);
  EXPECT_EQ(rect_of(app), kLeftOfBand);
  // Docking hands the foreground to the fitted window; the band stays visible by being topmost.
  EXPECT_EQ(desk().desktop().foreground_window(), app);
  EXPECT_TRUE(desk().desktop().window_ex_style(main_handle()) & desktop::ex_style::kTopmost);
  // Exactly one event, with the same content as the command's reply.
  EXPECT_EQ(mode_events(), (std::vector<Json>{{{"mode", "narrow"}, {"ratio", 0.2574}, {"otherAppResized", true}}}));

  // The reply keeps the last narrow ratio, so a later return to narrow mode can use it.
  EXPECT_EQ(call("set_window_mode", {{"mode", "normal"}}),
            (Json{{"mode", "normal"}, {"ratio", 0.2574}, {"otherAppResized", true}}));
  // The app bar, the other window and the main window all have to be undone; the bar is what holds
  // the work area small.
  EXPECT_TRUE(desk().app_bars().empty());
  EXPECT_EQ(rect_of(app), before);
  EXPECT_EQ(rect_of(main_handle()), main_before);
  EXPECT_FALSE(is_docked(band()));
}

TEST_F(DockingTest, TheForegroundApplicationIsChosenOverTheZOrder) {
  const auto below = foreign({0, 0, 900, 700});
  const auto front = foreign({50, 50, 950, 750});
  ASSERT_TRUE(desk().activate(front));
  // With adapting off only the chosen window is moved, which makes the choice visible: the window
  // left alone keeps its rectangle.
  narrow({{"adaptOtherWindows", false}});
  EXPECT_EQ(rect_of(front), kLeftOfBand);
  EXPECT_EQ(rect_of(below), (Rect{0, 0, 900, 700}));
}

TEST_F(DockingTest, AMaximizedMainWindowIsRestoredForTheBandAndMaximizedAgainAfter) {
  // A maximized window cannot simply be given the band's rectangle, so the state has to be left
  // first.
  ASSERT_TRUE(main().maximize());
  narrow();
  EXPECT_FALSE(desk().desktop().is_maximized(main_handle()));
  EXPECT_EQ(rect_of(main_handle()), kBand);
  EXPECT_EQ(call("set_window_mode", {{"mode", "maximized"}})["mode"], "maximized");
  EXPECT_TRUE(desk().desktop().is_maximized(main_handle()));
  // The full work area is back, which shows that the band's reservation was gone before the window
  // was maximized.
  EXPECT_EQ(rect_of(main_handle()), kWork);
}

TEST_F(DockingTest, WindowsComingToTheForegroundAreCutShiftedOrLeftAsTheyFit) {
  narrow();
  struct Case {
    const char* what;
    Rect before, fitted;
  };
  // Free space ends at 1426. The second window is 1300 wide with 1126 visible, about 87 percent,
  // so its right edge is cut. The third shows 426 of 800, about 53 percent, and moves to 1426 -
  // 800 = 626. The fourth is 1600 wide and does not fit at all, so it starts at 0 and is cut to
  // 1426.
  const Case cases[] = {
      {"left of the band: untouched", {200, 100, 1400, 800}, {200, 100, 1400, 800}},
      {"two thirds or more visible: cut at the band", {300, 50, 1600, 700}, {300, 50, 1426, 700}},
      {"less visible: shifted left, same width", {1000, 100, 1800, 800}, {626, 100, 1426, 800}},
      {"wider than the space: shifted to its left edge", {1200, 0, 2800, 1000}, {0, 0, 1426, 1000}},
  };
  std::vector<WindowHandle> windows;
  for (const auto& c : cases) {
    windows.push_back(foreign(c.before));
    ASSERT_TRUE(desk().activate(windows.back()));
    // The hook works on the watcher's side, so reading the rectangle without waiting could still
    // see the old one.
    ASSERT_TRUE(desk().wait_for_hooks(std::chrono::seconds(5)));
    EXPECT_EQ(rect_of(windows.back()), c.fitted) << c.what;
  }
  // A window moved twice gets the placement from before the first move back; one the user has
  // maximized keeps its state.
  ASSERT_TRUE(desk().move_window(windows[1], {900, 50, 1700, 700}));
  ASSERT_TRUE(desk().activate(windows[2]));
  ASSERT_TRUE(desk().activate(windows[1]));
  ASSERT_TRUE(desk().wait_for_hooks(std::chrono::seconds(5)));
  // It had been moved to 900..1700, where 526 of 800 pixels are visible. That is just under two
  // thirds, so it is shifted this time and not cut.
  EXPECT_EQ(rect_of(windows[1]), (Rect{626, 50, 1426, 700}));
  (void)desk().desktop().show_window(windows[3], desktop::ShowCommand::Maximize);

  ASSERT_TRUE(release_dock(band()));
  // The fourth window is left out because it was maximized meanwhile; it is checked on its own
  // below.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rect_of(windows[i]), cases[i].before) << cases[i].what;
  EXPECT_TRUE(desk().desktop().is_maximized(windows[3]));
  EXPECT_EQ(rect_of(windows[3]), kWork);
}

TEST_F(DockingTest, WithoutAdaptingOnlyTheChosenWindowIsFittedAndNoWatcherRuns) {
  narrow({{"adaptOtherWindows", false}, {"alwaysOnTop", false}});
  // Counts thread starts, so a watcher that started and did nothing would be noticed as well.
  EXPECT_EQ(watcher_starts_, 0);
  EXPECT_FALSE(desk().desktop().window_ex_style(main_handle()) & desktop::ex_style::kTopmost);
  const auto later = foreign({1000, 100, 1800, 800});
  ASSERT_TRUE(desk().activate(later));
  // Gives a hook time to act, so that the unchanged rectangle below is not just read too early.
  ASSERT_TRUE(desk().wait_for_hooks(std::chrono::seconds(5)));
  EXPECT_EQ(rect_of(later), (Rect{1000, 100, 1800, 800}));
}

TEST_F(DockingTest, DraggingTheBandEdgeChangesTheRatioWithinTheLimitsAndTellsTheFrontEnd) {
  narrow();
  struct Case {
    std::int32_t proposed_left, band_left;
    double ratio;
  };
  // Dragging to 1300 gives a width of 620. 1000 would give 920, which is cut to 686, so the edge
  // stops at 1234. 1800 would give 120, which is raised to 280, so it stops at 1640.
  for (const Case& c : {Case{1300, 1300, 620.0 / 1920}, Case{1000, 1234, 686.0 / 1920}, Case{1800, 1640, 280.0 / 1920}}) {
    auto applied = desk().user_resize(main_handle(), {c.proposed_left, 0, 1920, 1040}, kLeftEdge);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->left, c.band_left) << c.proposed_left;
    EXPECT_EQ(rect_of(main_handle()), (Rect{c.band_left, 0, 1920, 1040})) << c.proposed_left;
    // The ratio is computed back from the width in pixels, so it is 620 / 1920 and not the ratio
    // that was last asked for.
    EXPECT_DOUBLE_EQ(docked_ratio(band()).value(), c.ratio);
    // Each drag sends an event with the new ratio, without any command having been called.
    EXPECT_EQ(mode_events().back(), (Json{{"mode", "narrow"}, {"ratio", c.ratio}, {"otherAppResized", true}}));
  }
  // The manager keeps the ratio of the last command.
  EXPECT_EQ(call("get_window_mode")["ratio"], 0.2574);
}

TEST_F(DockingTest, TheBandCannotBeMovedMinimizedOrMaximizedAndComesBackWhenPushed) {
  narrow();
  // The proposed rectangle has the band's own size, so only the position is refused here.
  EXPECT_EQ(desk().user_move(main_handle(), {100, 100, 594, 1140}), kBand);
  EXPECT_EQ(desk().system_command(main_handle(), desktop::sys_command::kMinimize), 0);
  // Windows uses the low four bits of a system command for itself. The 3 checks that they are
  // masked off before the comparison.
  EXPECT_EQ(desk().system_command(main_handle(), desktop::sys_command::kMaximize | 3), 0);
  EXPECT_FALSE(desk().desktop().is_minimized(main_handle()));
  EXPECT_FALSE(desk().desktop().is_maximized(main_handle()));
  EXPECT_EQ(rect_of(main_handle()), kBand);
  // Another program moves the band: it goes back and the correction is logged.
  ASSERT_TRUE(desk().move_window(main_handle(), {1000, 10, 1494, 900}));
  EXPECT_EQ(rect_of(main_handle()), kBand);
  const auto log = testing::read_file(dir.path() / "tevra-dictation-app" / "debug.log");
  EXPECT_NE(log.find("[WINDOW] bande : fenetre recalee de (1000, 10, 1494, 900) vers (1426, 0, 1920, 1040)"),
            std::string::npos)
      << log;
}

TEST_F(DockingTest, AFullScreenApplicationSendsATopmostBandToTheBottomAndBack) {
  // A second window must exist, or the band would be first and last in the order at the same time.
  const auto other = foreign({0, 0, 800, 600});
  narrow();
  const auto monitor = desk().desktop().monitors()[0];
  desk().notify_full_screen_app(monitor, true);
  EXPECT_FALSE(desk().desktop().window_ex_style(main_handle()) & desktop::ex_style::kTopmost);
  // Losing the topmost style alone would leave the band above the other normal windows, so its
  // place at the very end is checked too.
  EXPECT_EQ(desk().desktop().top_level_windows().back(), main_handle());
  desk().notify_full_screen_app(monitor, false);
  EXPECT_TRUE(desk().desktop().window_ex_style(main_handle()) & desktop::ex_style::kTopmost);
  EXPECT_EQ(desk().desktop().top_level_windows().front(), main_handle());
  (void)other;
}

TEST_F(DockingTest, TheEndOfTheSessionOrTheWindowsDestructionReleasesTheBand) {
  const Rect before{100, 100, 1700, 900};
  const auto app = foreign(before);
  ASSERT_TRUE(desk().activate(main_handle()));
  narrow();
  // No command is called here: the band has to give back the work area on its own when the session
  // ends.
  desk().end_session();
  EXPECT_FALSE(is_docked(band()));
  EXPECT_TRUE(desk().app_bars().empty());
  EXPECT_EQ(rect_of(app), before);
  // The manager still says narrow: leaving fails, narrow again replies at once.
  EXPECT_EQ(call_error("set_window_mode", {{"mode", "normal"}}), "la fenêtre n'est pas en affichage étroit");
  // The manager takes its stored mode as already reached and does not dock again, which the next
  // check confirms.
  EXPECT_EQ(narrow()["mode"], "narrow");
  EXPECT_FALSE(is_docked(band()));
}

TEST_F(DockingTest, DestroyingTheDockedMainWindowReleasesTheBand) {
  const Rect before{100, 100, 1700, 900};
  const auto app = foreign(before);
  ASSERT_TRUE(desk().activate(main_handle()));
  narrow();
  // The main window itself is gone after this, so only the app bar and the other window are left
  // to check.
  ASSERT_TRUE(main().destroy());
  EXPECT_FALSE(is_docked(band()));
  EXPECT_TRUE(desk().app_bars().empty());
  EXPECT_EQ(rect_of(app), before);
}

TEST_F(DockingTest, ARefusedAppBarFailsAndLeavesTheModeAsItWas) {
  // The refusal comes before anything is moved. The mode stays normal and no event tells the front
  // end otherwise.
  desk().set_app_bar_refused(true);
  EXPECT_EQ(call_error("set_window_mode", {{"mode", "narrow"}}), "erreur Win32 : ABM_NEW refusé (déjà enregistrée ?)");
  EXPECT_FALSE(is_docked(band()));
  EXPECT_EQ(call("get_window_mode")["mode"], "normal");
  EXPECT_TRUE(mode_events().empty());
}

TEST_F(DockingTest, AnUnreadableMainPlacementFailsWithTheSystemsText) {
  desk().set_query_fails(main_handle(), desktop::WindowQuery::Placement, true);
  EXPECT_TRUE(call_error("set_window_mode", {{"mode", "narrow"}}).starts_with("erreur Win32 : "));
  // A failure at this point must not leave a reservation behind, since no band would be there to
  // release it.
  EXPECT_TRUE(desk().app_bars().empty());
}

TEST_F(DockingTest, WithoutAWatcherThreadDockingGoesOnWithoutFollowingTheForeground) {
  // Replaces the function that starts the watcher by one that fails like a system out of threads.
  manager().start_thread = [](std::function<void()>) -> Result<void> { return std::unexpected("EAGAIN"); };
  EXPECT_EQ(narrow()["mode"], "narrow");
  EXPECT_TRUE(is_docked(band()));
  const auto later = foreign({1000, 100, 1800, 800});
  ASSERT_TRUE(desk().activate(later));
  // The window covers the band and stays there: only the watcher would have moved it.
  EXPECT_EQ(rect_of(later), (Rect{1000, 100, 1800, 800}));
  // Leaving must work although there is no watcher to stop.
  EXPECT_EQ(call("set_window_mode", {{"mode", "normal"}})["mode"], "normal");
}

TEST_F(DockingTest, AWindowWhosePlacementCannotBeReadIsFittedButNotRestoredToNothing) {
  const auto app = foreign({100, 100, 1700, 900});
  // The window can still be moved, but there is no earlier placement to remember for it.
  desk().set_query_fails(app, desktop::WindowQuery::Placement, true);
  ASSERT_TRUE(desk().activate(main_handle()));
  narrow();
  EXPECT_EQ(rect_of(app), kLeftOfBand);
  ASSERT_TRUE(release_dock(band()));
  EXPECT_EQ(rect_of(app), kLeftOfBand);  // where the band left it
}

TEST_F(DockingTest, RatiosAreClampedAndNarrowTwiceChangesNothingOnScreen) {
  EXPECT_EQ(narrow({{"ratio", 0.05}})["ratio"], 0.143);
  EXPECT_EQ(rect_of(main_handle()), (Rect{1640, 0, 1920, 1040}));
  // The second call stores and returns 0.3, but the band keeps the 280 pixels of the first one;
  // 0.3 would have given 576.
  EXPECT_EQ(narrow({{"ratio", 0.3}})["ratio"], 0.3);
  EXPECT_EQ(rect_of(main_handle()), (Rect{1640, 0, 1920, 1040}));
  // This command does resize a docked band: 0.9 is clamped to 0.3575, which is 686 pixels, so the
  // left edge is 1920 - 686 = 1234.
  EXPECT_EQ(call("set_narrow_ratio", {{"ratio", 0.9}}), (Json{{"mode", "narrow"}, {"ratio", 0.3575}, {"otherAppResized", true}}));
  EXPECT_EQ(rect_of(main_handle()), (Rect{1234, 0, 1920, 1040}));
}

TEST_F(DockingTest, OutsideNarrowModeTheRatioIsOnlyStoredAndTheModeIsReadFromTheWindow) {
  EXPECT_EQ(call("get_window_mode"), (Json{{"mode", "normal"}, {"ratio", 0.2574}, {"otherAppResized", true}}));
  // The ratio is clamped when it is stored, not only when the band is later shown.
  EXPECT_EQ(call("set_narrow_ratio", {{"ratio", 0.05}}), (Json{{"mode", "normal"}, {"ratio", 0.143}, {"otherAppResized", true}}));
  ASSERT_TRUE(main().maximize());
  // No command maximized the window, so the answer can only come from the window's own state.
  EXPECT_EQ(call("get_window_mode")["mode"], "maximized");
  EXPECT_EQ(call("set_window_mode", {{"mode", "normal"}})["mode"], "normal");
  EXPECT_FALSE(desk().desktop().is_maximized(main_handle()));
  EXPECT_FALSE(is_docked(band()));
  // Of the four commands so far two only read, and two events are expected.
  EXPECT_EQ(mode_events().size(), 2u);
  // An unknown mode is refused as a bad argument, with a text that names the argument and the
  // command.
  EXPECT_TRUE(call_error("set_window_mode", {{"mode", "tiny"}}).starts_with("invalid args `mode` for command `set_window_mode`: "));
}

}  // namespace
}  // namespace tevra::dock::test
