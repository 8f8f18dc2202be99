// The close road and the run's exit as the set-up step wires them, while the main window is docked.
#include <gtest/gtest.h>

#include "services/close_road.hpp"
#include "tests/dock/dock_fixture.hpp"

namespace tevra::dock::test {
namespace {

using CloseWhileDockedTest = DockFixture;

TEST_F(CloseWhileDockedTest, ClosingHidesTheWindowReleasesTheBandAndExitsZero) {
  const Rect before{100, 100, 1700, 900};
  const auto app = foreign(before);
  ASSERT_TRUE(desk().activate(main_handle()));
  narrow();
  ASSERT_TRUE(main().close());
  EXPECT_FALSE(is_docked(band()));
  EXPECT_TRUE(desk().app_bars().empty());
  EXPECT_EQ(rect_of(app), before);
  EXPECT_TRUE(main().exists());
  EXPECT_FALSE(desk().desktop().is_visible(main_handle()));
  EXPECT_EQ(exit_codes(), std::vector<int>{0});  // nothing pending: the save ends at once
}

TEST_F(CloseWhileDockedTest, TheEventLoopsExitReleasesTheBand) {
  narrow();
  services::on_run_event(app_->handle(), {platform::shell::RunEventKind::ExitRequested, 0});
  EXPECT_TRUE(is_docked(band()));
  services::on_run_event(app_->handle(), {platform::shell::RunEventKind::Exit, 0});
  EXPECT_FALSE(is_docked(band()));
  EXPECT_TRUE(desk().app_bars().empty());
}

}  // namespace
}  // namespace tevra::dock::test
