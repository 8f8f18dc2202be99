// The tray "main": its menu, and the image and LED of each dictation state.
#include <gtest/gtest.h>

#include "services/speech_mike.hpp"
#include "services/tray.hpp"
#include "tests/services/core_services_fixture.hpp"

namespace tevra::services::test {
namespace {

using shell::control::tray;

// Every test here starts with the collection attached and the tray already built, which is why a
// further build_tray on the same handle can be expected to fail. LED output goes through the
// fixture's hid_, whose written reports pile up until a test clears them.
class TrayTest : public CoreServicesFixture {
 protected:
  void SetUp() override {
    attach(event_collection());
    ASSERT_TRUE(build_tray(handle()).has_value());
  }
  // Dereferences the lookup without a check, so it may be called only while the tray exists; SetUp
  // asserts that it was built.
  std::optional<shell::Image> icon() { return tray(handle(), kTrayId)->icon; }
  // Reduces the written reports to their bytes, in order of writing, so that a test can compare
  // the whole list: an extra, missing or reordered report then fails the comparison.
  std::vector<std::vector<std::uint8_t>> led_writes() {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& w : hid_->written()) out.push_back(w.bytes);
    return out;
  }
  static std::vector<std::uint8_t> bytes(const OutputReport& r) { return {r.begin(), r.end()}; }
};

TEST_F(TrayTest, TheTrayShowsTheDefaultIconAndItsThreeItems) {
  const auto view = tray(handle(), "main");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->icon, default_icon());
  EXPECT_EQ(view->menu, (std::vector<shell::MenuItem>{{"quit", "Quit"}, {"show", "Show"}, {"minimize", "Minimize"}}));
  EXPECT_TRUE(view->menu_on_left_click);
  EXPECT_FALSE(view->tooltip.has_value());
  EXPECT_FALSE(view->title.has_value());
  // Built once: a second tray "main" is refused by the shell.
  EXPECT_FALSE(build_tray(handle()).has_value());
}

// Each row starts from the recording image with the LED on, so a state that leaves the LED alone
// can be told from one that switches it off. "Recording" and "paused" show that names must match
// exactly: an unlisted name resets the image to the default but sends no report.
TEST_F(TrayTest, EachStateSetsItsImageAndTheListedOnesTheLedFirst) {
  struct Case {
    std::string state;
    std::optional<std::string_view> file;  // nothing: the default icon
    std::optional<bool> led;               // nothing: left alone
  };
  const Case cases[] = {
      {"recording", kTrayRecordingIcon, true}, {"pause", kTrayPausedIcon, false},
      {"in-progress", kTrayActiveIcon, false}, {"default", std::nullopt, false},
      {"Recording", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
      {"paused", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    set_tray_icon(handle(), "recording");  // another image and the LED on before
    // Drops the LED-on report caused by the line above; otherwise led_writes() would hold two
    // reports for the "pause" row instead of one.
    hid_->clear_written();
    set_tray_icon(handle(), c.state);
    if (c.file) {
      const auto expected = shell::load_image_file(handle().resource_dir() / std::string(*c.file));
      ASSERT_TRUE(expected.has_value()) << expected.error();
      EXPECT_EQ(icon(), *expected);
      // Without this check the row would also pass if the icon file had the same image as the
      // default icon.
      EXPECT_NE(icon(), default_icon());
    } else {
      EXPECT_EQ(icon(), default_icon());
    }
    if (c.led) {
      EXPECT_EQ(led_writes(), std::vector<std::vector<std::uint8_t>>{bytes(*c.led ? kLedOnReport : kLedOffReport)});
      EXPECT_EQ(mike().led_on.load(), *c.led);
    } else {
      EXPECT_TRUE(led_writes().empty());
      // Still true from the "recording" call that opened the round, not from this row's state.
      EXPECT_TRUE(mike().led_on.load());
    }
  }
}

TEST_F(TrayTest, AMissingIconFileFallsBackToTheDefaultIconAndStillSwitchesTheLed) {
  testing::TempDir empty;
  shell::Builder builder;
  app::manage_app_states(builder, {runtime_, clock_});
  // The second app gets its own SpeechMike over the same hid_, so its reports show up in this
  // fixture's led_writes().
  builder.manage(std::make_shared<SpeechMike>(hid_, clock_));
  auto config = shell::test::test_config();
  config.default_window_icon = default_icon();
  config.resource_dir = empty.path();
  auto other = shell::test::build_app(std::move(builder), std::move(config));
  other.start();
  ASSERT_TRUE(build_tray(other.handle()).has_value());
  auto& other_mike = *speech_mike_context(other.handle());
  // Sets the flag directly, without writing a report, so the LED-off report is the one entry
  // expected below.
  other_mike.led_on = true;
  set_tray_icon(other.handle(), "pause");
  EXPECT_EQ(tray(other.handle(), kTrayId)->icon, default_icon());
  EXPECT_FALSE(other_mike.led_on.load());
  EXPECT_EQ(led_writes(), std::vector<std::vector<std::uint8_t>>{bytes(kLedOffReport)});
}

// Uses the base fixture because TrayTest would already have built the tray in SetUp.
TEST_F(CoreServicesFixture, BeforeTheTrayIsBuiltTheStateChangesNothing) {
  attach(event_collection());
  set_tray_icon(handle(), "recording");
  EXPECT_FALSE(mike().led_on.load());
  EXPECT_TRUE(hid_->written().empty());
  EXPECT_FALSE(shell::control::tray(handle(), kTrayId).has_value());
}

TEST_F(TrayTest, TheMenuShowsMinimisesAndQuitsAtOnce) {
  auto main = handle().get_window("main");
  ASSERT_TRUE(main.has_value());
  ASSERT_TRUE(shell::control::click_tray_menu_item(handle(), "main", "minimize").has_value());
  EXPECT_EQ(main->is_minimized(), true);
  // Hiding the minimised window gives "show" something to change, while the minimised state must
  // survive until the check below.
  ASSERT_TRUE(main->hide().has_value());
  ASSERT_TRUE(shell::control::click_tray_menu_item(handle(), "main", "show").has_value());
  EXPECT_EQ(main->is_visible(), true);
  EXPECT_EQ(main->is_minimized(), true) << "shown, not restored";
  // Calls the handler directly with an id that is not in the menu; the empty exit code then shows
  // that neither this id nor the two clicks before it asked the app to quit.
  on_tray_menu_event(handle(), "unknown");
  EXPECT_FALSE(handle().exit_code().has_value());
  ASSERT_TRUE(shell::control::click_tray_menu_item(handle(), "main", "quit").has_value());
  app().pump();  // the event loop ends with the code
  EXPECT_EQ(handle().exit_code(), 0);
}

}  // namespace
}  // namespace tevra::services::test
