// The set-up steps of the tray, the global shortcuts and the microphone, and their commands.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "services/speech_mike.hpp"
#include "services/tray.hpp"
#include "platform/hid/control.hpp"
#include "simulation/commands.hpp"
#include "tests/lib/lane_hold.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "transcription/dictation_effects.hpp"
#include "platform/spooler/control.hpp"

namespace tevra::lib::test {
namespace {

namespace control = platform::shell::control;

// Adds a scripted HID to the base fixture, so the microphone listener sees the devices a test
// attaches and the reports sent to them can be read back.
class DeviceSetupTest : public AppFixture {
 protected:
  // Runs after the application local to the test body has gone, and before the base class lets go
  // of the runtime and the clock. Waiting for zero blocked threads makes sure that no watcher is
  // still asleep on that clock.
  ~DeviceSetupTest() override {
    // The listener (and every periodic watcher) ends at its next wake once the application is
    // gone.
    clock_->advance(std::chrono::seconds(1));
    EXPECT_TRUE(hid_->wait_until([&] { return clock_->blocked_threads() == 0; }));
  }
  // Unlike build, this does not call start, so a test can run without the set-up steps or plant a
  // fault in before_setup, which runs after the application is built and before those steps.
  TestApp build_with_hid(const std::function<void(const platform::shell::AppHandle&)>& before_setup = {}) {
    platform::shell::Builder builder;
    register_app(builder, {.single_instance_place = dir.path() / "instance.sock",
                           .states = app::AppStates{.runtime = runtime_, .clock = clock_, .hid = hid_, .spooler = std::make_shared<platform::spooler::SpoolerModel>()}});
    auto app = platform::shell::test::build_app(std::move(builder));
    if (before_setup) before_setup(app.handle());
    return app;
  }
  std::shared_ptr<platform::hid::control::ScriptedHid> hid_ = std::make_shared<platform::hid::control::ScriptedHid>();
};

platform::shell::Shortcut ctrl_alt(char key) { return {.control = true, .alt = true, .key = key}; }

TEST_F(DeviceSetupTest, SetUpBuildsTheTrayRegistersTheShortcutsAndStartsTheListener) {
  ::testing::internal::CaptureStderr();
  {
    // The inner scope destroys the application before the captured text is read, so what it writes
    // on its way out is captured too.
    auto app = build_with_hid();
    app.start();
    ASSERT_TRUE(control::tray(app.handle(), "main").has_value());
    EXPECT_EQ(control::tray(app.handle(), "main")->icon, app.handle().default_window_icon());
    EXPECT_EQ(control::registered_shortcuts(app.handle()).size(), 4u);
    // The listener has looked for a microphone and waits on the clock, beside the Xplore watcher.
    ASSERT_TRUE(hid_->wait_until([&] { return hid_->enumerations() > 0 && clock_->blocked_threads() >= 2; }))
        << "the listener waits for a microphone";
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SpeechMike non trouvé\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("[SHORTCUT]"), std::string::npos) << err;
}

TEST_F(DeviceSetupTest, AShortcutTakenElsewhereIsReportedAndTheRestOfTheSetUpRuns) {
  ::testing::internal::CaptureStderr();
  {
    auto app = build_with_hid([](const platform::shell::AppHandle& app) {
      control::take_shortcut_elsewhere(app, ctrl_alt('P'), "HotKey already registered");
    });
    app.start();
    // Normally four shortcuts are registered. Once P is refused, C and D stay in place while P and
    // the fourth are absent: a refusal costs part of the shortcuts but does not undo the ones
    // already made.
    EXPECT_EQ(control::registered_shortcuts(app.handle()), (std::vector<platform::shell::Shortcut>{ctrl_alt('C'), ctrl_alt('D')}));
    ASSERT_TRUE(hid_->wait_until([&] { return hid_->enumerations() > 0 && clock_->blocked_threads() >= 2; }))
        << "the listener still starts";
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[SHORTCUT] Enregistrement du raccourci global impossible : HotKey already registered. L'app "
                     "continue sans.\n"),
            std::string::npos)
      << err;
}

TEST_F(DeviceSetupTest, ATrayThatCannotBeBuiltStopsTheStartUp) {
  auto app = build_with_hid([](const platform::shell::AppHandle& app) { control::fail_tray_creation(app, "no notification area"); });
  // Failing to build the tray is fatal, unlike a shortcut that is taken. The shortcut list being
  // empty afterwards shows that the tray step comes before the shortcuts.
  EXPECT_EQ(platform::shell::test::panic_message([&] { app.start(); }), "Failed to setup app: no notification area");
  EXPECT_TRUE(control::registered_shortcuts(app.handle()).empty()) << "nothing after the tray runs";
}

// Built by hand because build_with_hid offers no way to change the configuration, and this case
// needs an empty resource folder.
TEST_F(DeviceSetupTest, AMissingDictionaryStopsTheStartUpWithItsOwnText) {
  testing::TempDir empty;
  platform::shell::Builder builder;
  register_app(builder, {.single_instance_place = dir.path() / "instance.sock",
                         .states = app::AppStates{.runtime = runtime_, .clock = clock_, .hid = hid_, .spooler = std::make_shared<platform::spooler::SpoolerModel>()}});
  auto config = platform::shell::test::test_config();
  config.resource_dir = empty.path();
  // Given in memory as a one-pixel image, so the icon does not depend on a file in the empty
  // folder.
  config.default_window_icon = {1, 1, {1, 2, 3, 255}};
  auto app = platform::shell::test::build_app(std::move(builder), std::move(config));
  // The text stands alone, without the "Failed to setup app: " that precedes a tray failure.
  EXPECT_EQ(platform::shell::test::panic_message([&] { app.start(); }), "Resource fr_sonnex_index.tar.gz not found");
  EXPECT_TRUE(control::registered_shortcuts(app.handle()).empty()) << "nothing after the dictionary runs";
}

TEST_F(DeviceSetupTest, TheTrayAndMicrophoneCommandsReadTheirArguments) {
  // Attached before start, so the device is already there when the listener looks for a
  // microphone.
  hid_->attach({"/dev/hidraw1", services::kSpeechMikeVendor, services::kSpeechMike3100, 0x000C, 1, 0, {}, {}});
  auto app = build_with_hid();
  app.start();
  auto& mike = *services::speech_mike_context(app.handle());
  auto main = *app.handle().get_window("main");
  EXPECT_EQ(json_of(page(main).invoke("set_tray_icon", Json{{"state", "recording"}})), nullptr);
  // The tray command does two things: with the state "recording" it changes the icon and also
  // marks the microphone's LED as on.
  EXPECT_TRUE(mike.led_on.load());
  const auto recording = platform::shell::load_image_file(app.handle().resource_dir() / "icons/tray-recording.ico");
  ASSERT_TRUE(recording.has_value()) << recording.error();
  EXPECT_EQ(control::tray(app.handle(), "main")->icon, *recording);

  EXPECT_EQ(json_of(page(main).invoke("set_speech_mike_recording_led", Json{{"isRecording", false}})), nullptr);
  EXPECT_FALSE(mike.led_on.load());
  // The string "true" is not converted to a boolean. The prefix alone is compared, since it names
  // the argument and the command while the rest is detail.
  EXPECT_TRUE(error_of(page(main).invoke("set_speech_mike_recording_led", Json{{"isRecording", "true"}}))
                  .starts_with("invalid args `isRecording` for command `set_speech_mike_recording_led`: "));
  EXPECT_TRUE(error_of(page(main).invoke("set_tray_icon", Json::object()))
                  .starts_with("invalid args `state` for command `set_tray_icon`: "));
  EXPECT_EQ(json_of(page(main).invoke("is_speech_mike_record_down")), false);
  // Set straight on the shared context to stand for a pressed button; the command has to report
  // this flag.
  mike.record_down = true;
  EXPECT_EQ(json_of(page(main).invoke("is_speech_mike_record_down")), true);
}

// A voice command's flash, as the live transcription asks for it: the flash report, then the LED
// as it should be once the flash's 1.5 s have passed.
TEST_F(DeviceSetupTest, TheDictationFlashesTheMicrophoneOfTheApplication) {
  hid_->attach({"/dev/hidraw1", services::kSpeechMikeVendor, services::kSpeechMike3100, 0x000C, 1, 0, {}, {}});
  auto app = build_with_hid();
  // Decides the second report: after the flash the LED returns to the recorded state, so with
  // led_on true the on report is expected.
  services::speech_mike_context(app.handle())->led_on = true;
  const auto effects = transcription::app_dictation_effects(app.handle());
  auto report = [](const services::OutputReport& r) { return std::vector<std::uint8_t>(r.begin(), r.end()); };
  // The flash sleeps on the manual clock until this thread advances it, so it needs a thread of
  // its own; called here it would not return.
  std::thread flash([&] { effects->flash_speech_mike_led(); });
  // The advance must come after the flash has gone to sleep, or it would be lost and join would
  // hang. One blocked thread is enough to tell, because the application was not started and has no
  // watchers on the clock.
  ASSERT_TRUE(clock_->wait_for_blocked_threads(1));
  ASSERT_EQ(hid_->written().size(), 1u);
  EXPECT_EQ(hid_->written()[0], (platform::hid::control::WrittenReport{"/dev/hidraw1", report(services::kLedFlashReport)}));
  clock_->advance(std::chrono::milliseconds(1500));
  flash.join();
  ASSERT_EQ(hid_->written().size(), 2u);
  EXPECT_EQ(hid_->written()[1].bytes, report(services::kLedOnReport));
}

// The lane is full behind a slow application: the dictated piece it refuses goes back to the
// front end with its text, and a refused command does not flash as if it had acted.
TEST_F(DeviceSetupTest, WhatTheFullLaneRefusesIsHandedBackAndDoesNotFlash) {
  hid_->attach({"/dev/hidraw1", services::kSpeechMikeVendor, services::kSpeechMike3100, 0x000C, 1, 0, {}, {}});
  auto app = build_with_hid();
  const auto effects = transcription::app_dictation_effects(app.handle());
  // Declared after app, so at the end of the test the lane is released before the application is
  // destroyed. Its constructor returns once the holding job is running.
  LaneHold hold(app.handle());
  auto lane = simulation::target_lane_of(app.handle());
  ASSERT_TRUE(lane);
  // Fills the places behind the running job, so the next piece handed to the lane is refused and
  // does not wait.
  for (std::size_t i = 0; i < simulation::kTargetLaneCapacity; ++i)
    (void)lane->post("collage en attente", [](const simulation::InsertionContext&) {});
  // Can be called on this thread because a refusal returns at once, although the lane itself is
  // still held.
  effects->paste_worker_thread("Tension 12/8.");
  const auto events = control::emitted_events(app.handle());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, transcription::kDictationNotDeliveredEvent);
  EXPECT_EQ(events.back().payload["text"], "Tension 12/8.");
  EXPECT_EQ(events.back().payload["reason"], "lane-full");
  EXPECT_NE(tevra::testing::read_debug_log().find(
                "[TARGET-LANE] dictée non insérée, rendue au front end : \"Tension 12/8.\""),
            std::string::npos);

  // Run apart so that the wait can be bounded. A command that flashed by mistake would sleep on
  // the manual clock with nobody to advance it.
  auto command = std::async(std::launch::async, [&] { effects->run_vocal_command_task("new_line", "à la ligne"); });
  const bool returned = command.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the refused command waits out a flash";
  // Reached when the check above has already failed: it wakes the unwanted flash, so the test ends
  // with a failure and does not hang.
  if (!returned) clock_->advance(std::chrono::milliseconds(1500));
  command.wait();
  // No report at all may have been written, neither the flash nor the LED state that would follow
  // it.
  EXPECT_TRUE(hid_->written().empty());
}

}  // namespace
}  // namespace tevra::lib::test
