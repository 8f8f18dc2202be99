// Two applications built in one process, as tests build them: each keeps its own paste record,
// microphone flags and docking, and its own threads.
#include <gtest/gtest.h>

#include <array>

#include "dock/window_modes.hpp"
#include "platform/shell/control.hpp"
#include "services/speech_mike.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "tests/simulation/insertion_fixture.hpp"
#include "platform/spooler/control.hpp"

namespace tevra::lib::test {
namespace {

namespace desktop = platform::desktop;
using desktop::Arrival;

// Both applications share one runtime, one jump clock and one temporary directory, but each has
// its own builder, spooler model, desktop and front text field. State that leaked across would
// show as a wrong value at the other index; `apps_[i]` and `fields_[i]` belong together.
class TwoApplicationsTest : public ::testing::Test {
 protected:
  TwoApplicationsTest() {
    for (std::size_t i = 0; i < apps_.size(); ++i) {
      platform::shell::Builder builder;
      // The directory is shared, so the index goes into the name: instance-0.sock and
      // instance-1.sock keep the two from meeting at one single-instance place.
      register_app(builder, {.single_instance_place = dir.path() / ("instance-" + std::to_string(i) + ".sock"),
                             .states = app::AppStates{.runtime = runtime_, .clock = clock_, .spooler = std::make_shared<platform::spooler::SpoolerModel>()}});
      builder.process_exit([](int) {});
      apps_[i].emplace(platform::shell::test::build_app(std::move(builder)));
      apps_[i]->start();
      desktop::ForeignWindowSpec described{.pid = 7000, .image_path = "C:\\Apps\\chrome.exe",
                                           .class_name = "Chrome_WidgetWin_1", .title = "Dossier patient",
                                           .rect = {0, 0, 800, 600}};
      // The field must be in front before a test pastes, since the paste commands name no target.
      // Both windows can carry process id 7000 because each lives on its own application's
      // desktop.
      fields_[i] = *apps_[i]->desktop().create_foreign_window(described);
      apps_[i]->desktop().make_text_field(fields_[i]);
      apps_[i]->desktop().activate(fields_[i]);
    }
  }
  // The body runs before the members are destroyed, so both applications still exist while their
  // threads are joined. The join is given the real clock, not the jump clock the applications run
  // on.
  ~TwoApplicationsTest() override {
    for (auto& app : apps_) EXPECT_TRUE(app::join_app_threads(app->handle(), &runtime::real_clock()).empty());
  }

  platform::shell::AppHandle handle(std::size_t i) { return apps_[i]->handle(); }
  platform::shell::Window main(std::size_t i) { return *handle(i).get_window("main"); }
  services::SpeechMikeContext& mike(std::size_t i) { return *services::speech_mike_context(handle(i)); }
  dock::DockBand& band(std::size_t i) { return *handle(i).state<dock::DockManager>().band; }

  // Declared first because both variables take its path in their initialisers; members go in
  // reverse order, so the directory outlasts them.
  testing::TempDir dir;
  testing::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", dir.path().string()};
  // The clock before the runtime, so that it outlives the tasks that sleep on it.
  std::shared_ptr<simulation::testing::JumpClock> clock_ = std::make_shared<simulation::testing::JumpClock>();
  std::shared_ptr<runtime::Runtime> runtime_ = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
  std::array<std::optional<TestApp>, 2> apps_;
  std::array<desktop::WindowHandle, 2> fields_{};
};

// The same dictated piece in each application at once: a duplicate within one application, not
// across two.
TEST_F(TwoApplicationsTest, EachKeepsItsOwnPasteRecord) {
  // Both pastes are done before either field is looked at. With a shared record, the second
  // application would take its piece for a repeat and its field would stay empty.
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(json_of(page(main(i)).invoke("copy_paste_text", Json{{"input", "Bonjour."}})), nullptr);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(apps_[i]->desktop().arrivals(fields_[i]), (std::vector<Arrival>{{Arrival::Way::ControlV, "Bonjour."}}))
        << "application " << i;
}

TEST_F(TwoApplicationsTest, EachKeepsItsOwnMicrophoneFlags) {
  // The LED is set by a command and read from the context; the record button goes the other way,
  // set in the context and read by a command.
  EXPECT_EQ(json_of(page(main(0)).invoke("set_speech_mike_recording_led", Json{{"isRecording", true}})), nullptr);
  mike(0).record_down = true;
  EXPECT_TRUE(mike(0).led_on.load());
  EXPECT_FALSE(mike(1).led_on.load());
  EXPECT_EQ(json_of(page(main(0)).invoke("is_speech_mike_record_down")), true);
  EXPECT_EQ(json_of(page(main(1)).invoke("is_speech_mike_record_down")), false);
}

// Docking one application's main window leaves the other free to dock its own, and releasing
// one leaves the other docked.
TEST_F(TwoApplicationsTest, EachKeepsItsOwnDocking) {
  const Json narrow{{"mode", "narrow"}, {"options", {{"adaptOtherWindows", false}}}};
  EXPECT_EQ(json_of(page(main(0)).invoke("set_window_mode", narrow))["mode"], "narrow");
  EXPECT_TRUE(dock::is_docked(band(0)));
  EXPECT_FALSE(dock::is_docked(band(1)));
  EXPECT_EQ(json_of(page(main(1)).invoke("set_window_mode", narrow))["mode"], "narrow");
  // Both are docked by now, so this release must take away the first application's bar and leave
  // the second's.
  EXPECT_EQ(json_of(page(main(0)).invoke("set_window_mode", Json{{"mode", "normal"}}))["mode"], "normal");
  EXPECT_FALSE(dock::is_docked(band(0)));
  EXPECT_TRUE(dock::is_docked(band(1)));
  EXPECT_TRUE(apps_[0]->desktop().app_bars().empty());
  EXPECT_EQ(apps_[1]->desktop().app_bars().size(), 1u);
  (void)dock::release_dock(band(1));
}

}  // namespace
}  // namespace tevra::lib::test
