// The application's one lane to the target, on an application wired like the real one, with the
// real clock: dictated pieces, voice commands and the front end's pastes reach the text field of
// another application in the order they were handed over, each once, and the pastes of the
// front end's commands leave the main thread free.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatch.hpp"
#include "platform/desktop/keyboard.hpp"
#include "platform/shell/control.hpp"
#include "runtime/runtime.hpp"
#include "simulation/commands.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "transcription/dictation_effects.hpp"
#include "platform/spooler/control.hpp"

namespace tevra::lib::test {
namespace {

namespace desktop = platform::desktop;
using desktop::Arrival;

class TargetLaneAppTest : public ::testing::Test {
 protected:
  TargetLaneAppTest() {
    platform::shell::Builder builder;
    register_app(builder, {.single_instance_place = dir.path() / "instance.sock", .states = app::AppStates{.runtime = runtime_, .clock = clock_, .spooler = std::make_shared<platform::spooler::SpoolerModel>()}});
    app_.emplace(platform::shell::test::build_app(std::move(builder)));
    app_->start();
    main_window_ = app_->handle().get_window("main");
    effects_ = transcription::app_dictation_effects(app_->handle());
  }

  // A text field of another application, in front.
  desktop::WindowHandle open_field(std::string class_name, std::string exe) {
    desktop::ForeignWindowSpec described{.pid = next_pid_++, .image_path = std::move(exe),
                                         .class_name = std::move(class_name), .title = "Dossier patient",
                                         .rect = {0, 0, 800, 600}};
    auto field = app_->desktop().create_foreign_window(described);
    EXPECT_TRUE(field);
    EXPECT_TRUE(app_->desktop().make_text_field(*field));
    EXPECT_TRUE(app_->desktop().activate(*field));
    return *field;
  }

  bool arrived(desktop::WindowHandle field, std::size_t count) {
    return testing::eventually([&] { return app_->desktop().arrivals(field).size() >= count; });
  }

  // An Enter pressed while Control is held down: a page break in Word, a send in a chat box.
  bool enter_pressed_with_control() {
    bool control = false;
    for (const auto& k : app_->desktop().injected_keys()) {
      if (k.key == desktop::vk::kControl) control = !k.up;
      if (k.key == desktop::vk::kReturn && !k.up && control) return true;
    }
    return false;
  }

  testing::TempDir dir;
  testing::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", dir.path().string()};
  std::shared_ptr<runtime::Clock> clock_{&runtime::real_clock(), [](runtime::Clock*) {}};
  std::shared_ptr<runtime::Runtime> runtime_ = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
  std::optional<TestApp> app_;
  std::optional<platform::shell::Window> main_window_;
  std::shared_ptr<transcription::DictationEffects> effects_;
  desktop::ProcessId next_pid_ = 7000;
};

TEST_F(TargetLaneAppTest, FivePiecesHandedOverAMomentApartLandInTheOrderTheyWereSaid) {
  const auto field = open_field("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe");
  const std::vector<std::string> pieces = {"un", "deux", "trois", "quatre", "cinq"};
  constexpr int kRounds = 3;
  std::string expected;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& piece : pieces) {
      effects_->paste_worker_thread(piece);
      expected += expected.empty() ? piece : " " + piece;
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // the pace of the service's frames
    }
    ASSERT_TRUE(arrived(field, pieces.size() * (round + 1)));
  }
  EXPECT_EQ(app_->desktop().field_text(field), expected);
}

TEST_F(TargetLaneAppTest, TextThenANewLineCommandGivesTheTextThenAPlainEnter) {
  const struct {
    std::string class_name;
    std::string exe;
    std::chrono::milliseconds gap;
  } cases[] = {{"OpusApp", "C:\\Office\\WINWORD.EXE", 20ms},
               {"OpusApp", "C:\\Office\\WINWORD.EXE", 300ms},
               {"Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe", 20ms},
               {"Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe", 300ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_name + " " + std::to_string(c.gap.count()) + " ms");
    app_->desktop().clear_injected_keys();
    const auto field = open_field(c.class_name, c.exe);
    effects_->paste_worker_thread("Le patient va bien");
    std::this_thread::sleep_for(c.gap);  // "à la ligne" is recognised a moment later
    effects_->run_vocal_command_task("new_line", "à la ligne");
    ASSERT_TRUE(arrived(field, 2));
    const std::string text = app_->desktop().field_text(field);  // joined to the previous case's piece
    EXPECT_EQ(text.substr(std::min(text.find_first_not_of(' '), text.size())), "Le patient va bien\n");
    EXPECT_FALSE(enter_pressed_with_control());
  }
}

TEST_F(TargetLaneAppTest, TextThenHtmlSixtyMillisecondsLaterLandBothOnce) {
  const auto field = open_field("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe");
  effects_->paste_worker_thread("Le patient va bien.");
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(json_of(page(*main_window_).invoke("copy_paste_html", Json{{"html", "<b>Conclusion</b>"}})), nullptr);
  ASSERT_TRUE(arrived(field, 2));
  EXPECT_EQ(app_->desktop().arrivals(field), (std::vector<Arrival>{{Arrival::Way::ControlV, "Le patient va bien."},
                                                                   {Arrival::Way::ControlV, "Conclusion"}}));
}

// While the lane is busy (a paste held up in another application), the pastes of the front end
// wait for their turn off the main thread, which goes on serving the windows; each answers null
// once done. (Were they run in the command call, the call would wait for the held paste.)
TEST_F(TargetLaneAppTest, ThePasteCommandsWaitForTheirTurnOffTheMainThread) {
  const auto field = open_field("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe");
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  auto lane = simulation::target_lane_of(app_->handle());
  ASSERT_TRUE(lane);
  (void)lane->post("collage retenu", [&](const simulation::InsertionContext&) {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return held; }));
  }
  const std::string input = R"({"type":"transcript","message":{"transcript":"Bonjour"}})";
  std::vector<platform::shell::ReplyHandle> replies;
  replies.push_back(page(*main_window_).invoke("copy_paste_html", Json{{"html", "<i>fin</i>"}}));
  replies.push_back(page(*main_window_).invoke("trigger_paste"));
  replies.push_back(page(*main_window_).invoke("write_input", Json{{"input", input}}));

  // The test's thread is the main thread here: the calls came back at once, and it goes on
  // serving its queue while the pastes wait.
  bool served = false;
  ASSERT_TRUE(app_->handle().run_on_main_thread([&] { served = true; }));
  app_->pump();
  EXPECT_TRUE(served);
  for (const auto& reply : replies) EXPECT_FALSE(reply.ready()) << "each paste waits for its turn";

  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  for (const auto& reply : replies) EXPECT_EQ(json_of(reply), nullptr);
  const auto arrivals = app_->desktop().arrivals(field);
  EXPECT_NE(std::find(arrivals.begin(), arrivals.end(), Arrival{Arrival::Way::ControlV, "fin"}), arrivals.end());
}

// A Word that stops answering holds neither the pieces said after it nor the program's end: its
// piece waits, typed, in its queue and lands when it wakes; a piece said into another application
// lands at once; and the application ends while a paste into the frozen Word is under way.
TEST_F(TargetLaneAppTest, AWordThatStopsAnsweringHoldsNeitherTheLaterPiecesNorTheEnd) {
  auto& desktop = app_->desktop();
  const auto word = open_field("_WwG", "C:\\Office\\WINWORD.EXE");
  ASSERT_TRUE(desktop.set_hung(word, true));
  desktop.clear_injected_keys();
  effects_->paste_worker_thread("Patient vu ce jour.");
  ASSERT_TRUE(testing::eventually([&] { return !desktop.injected_keys().empty(); })) << "typed into Word's queue";
  EXPECT_EQ(desktop.field_text(word), "");

  const auto notes = open_field("Notepad", "C:\\Windows\\notepad.exe");
  effects_->paste_worker_thread("Rappeler le laboratoire.");
  ASSERT_TRUE(arrived(notes, 1));
  EXPECT_NE(desktop.field_text(notes).find("Rappeler le laboratoire."), std::string::npos);
  ASSERT_TRUE(desktop.set_hung(word, false));
  EXPECT_EQ(desktop.field_text(word), "Patient vu ce jour.");

  ASSERT_TRUE(desktop.set_hung(word, true));
  ASSERT_TRUE(desktop.activate(word));
  effects_->paste_worker_thread("Suite.");
  auto ended = std::async(std::launch::async, [&] {
    effects_.reset();
    main_window_.reset();
    app_.reset();
  });
  EXPECT_EQ(ended.wait_for(60s), std::future_status::ready) << "the application's end waits on the frozen Word";
}

}  // namespace
}  // namespace tevra::lib::test
