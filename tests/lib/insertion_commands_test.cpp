// The text-insertion commands through the real command table, on an application whose desktop
// has a text field of another application in front.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/dispatch.hpp"
#include "platform/shell/control.hpp"
#include "platform/uia/control.hpp"
#include "simulation/command_rows.hpp"
#include "simulation/commands.hpp"
#include "simulation/insertion.hpp"
#include "tests/lib/lane_hold.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "tests/simulation/insertion_fixture.hpp"
#include "transcription/dictation_effects.hpp"
#include "platform/spooler/control.hpp"

namespace tevra::lib::test {
namespace {

namespace desktop = platform::desktop;
using desktop::Arrival;

class InsertionCommandsTest : public ::testing::Test {
 protected:
  InsertionCommandsTest() {
    platform::shell::Builder builder;
    register_app(builder, {.single_instance_place = dir.path() / "instance.sock",
                           .states = app::AppStates{.runtime = runtime_, .clock = clock_, .uia = uia_, .spooler = std::make_shared<platform::spooler::SpoolerModel>()}});
    app_.emplace(platform::shell::test::build_app(std::move(builder)));
    app_->start();
    main_window_ = app_->handle().get_window("main");
    desktop::ForeignWindowSpec described{.pid = 7000, .image_path = "C:\\Apps\\chrome.exe", .class_name = "Chrome_WidgetWin_1",
                                    .title = "Dossier patient", .rect = {0, 0, 800, 600}};
    field_ = *app_->desktop().create_foreign_window(described);
    app_->desktop().make_text_field(field_);
    app_->desktop().activate(field_);
  }

  testing::TempDir dir;
  testing::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", dir.path().string()};
  // The clock before the runtime, so that it outlives the tasks that sleep on it.
  std::shared_ptr<simulation::testing::JumpClock> clock_ = std::make_shared<simulation::testing::JumpClock>();
  std::shared_ptr<runtime::Runtime> runtime_ = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
  std::shared_ptr<platform::uia::AutomationModel> uia_ = std::make_shared<platform::uia::AutomationModel>();
  std::optional<TestApp> app_;
  std::optional<platform::shell::Window> main_window_;
  platform::shell::Window& main() { return *main_window_; }
  desktop::WindowHandle field_{};

  // UI Automation sees the field's edit control focused: write_input pastes.
  void focus_edit_control() {
    platform::uia::ElementDescription edit;
    edit.process_id = 7000;
    edit.control_type = platform::uia::control_type::kEdit;
    edit.enabled = true;
    edit.value_read_only = false;
    uia_->set_focused(edit);
  }
  std::vector<std::string> arrived_texts() {
    std::vector<std::string> out;
    // A piece joined to the one before it comes with a space in front.
    for (const auto& a : app_->desktop().arrivals(field_)) out.push_back(a.text.substr(a.text.starts_with(' ') ? 1 : 0));
    return out;
  }
};

TEST(InsertionCommandRows, AreInTheTableWithTheirKinds) {
  const std::vector<std::pair<std::string_view, commands::CommandKind>> rows = {
      {"copy_paste_text", commands::CommandKind::async}, {"write_input", commands::CommandKind::async}, {"trigger_paste", commands::CommandKind::async},
      {"copy_to_clipboard", commands::CommandKind::async}, {"copy_paste_html", commands::CommandKind::async}};
  auto table = command_table();
  for (const auto& [name, kind] : rows) {
    auto it = std::find_if(table.begin(), table.end(), [&](const commands::CommandRow& r) { return r.name == name; });
    ASSERT_NE(it, table.end()) << name;
    EXPECT_EQ(it->kind, kind) << name;
  }
}

TEST_F(InsertionCommandsTest, EachCommandReachesTheForegroundFieldAndAnswersNull) {
  EXPECT_EQ(json_of(page(main()).invoke("copy_to_clipboard", Json{{"input", "Ordonnance"}})), nullptr);
  EXPECT_EQ(app_->desktop().clipboard_text(), "Ordonnance");
  EXPECT_EQ(json_of(page(main()).invoke("trigger_paste")), nullptr);
  EXPECT_EQ(json_of(page(main()).invoke("copy_paste_text", Json{{"input", "Bonjour."}})), nullptr);
  EXPECT_EQ(json_of(page(main()).invoke("copy_paste_html", Json{{"html", "<b>fin</b>"}})), nullptr);
  EXPECT_EQ(app_->desktop().arrivals(field_),
            (std::vector<Arrival>{{Arrival::Way::ControlV, "Ordonnance"},
                                  {Arrival::Way::ControlV, "Bonjour."},
                                  {Arrival::Way::ControlV, "fin"}}));
  EXPECT_EQ(app_->desktop().clipboard_text(), "Ordonnance") << "each paste gives the clipboard back";
}

// A dictated piece is between its clipboard write and its Control+V: the front end's clipboard
// text waits for its turn instead of taking the piece's place on the clipboard.
TEST_F(InsertionCommandsTest, CopyToClipboardTakesItsTurnBehindTheDictatedPieces) {
  auto effects = transcription::app_dictation_effects(app_->handle());
  std::optional<platform::shell::ReplyHandle> copied;
  {
    LaneHold hold(app_->handle());
    effects->paste_worker_thread("Le patient va bien.");
    copied.emplace(page(main()).invoke("copy_to_clipboard", Json{{"input", "Ordonnance"}}));
    EXPECT_FALSE(copied->ready()) << "the command waits for the piece queued before it";
    EXPECT_NE(app_->desktop().clipboard_text(), "Ordonnance");
  }
  EXPECT_EQ(json_of(*copied), nullptr);
  EXPECT_EQ(arrived_texts(), std::vector<std::string>{"Le patient va bien."});
  EXPECT_EQ(app_->desktop().clipboard_text(), "Ordonnance");
}

TEST_F(InsertionCommandsTest, DictatedPiecesAndTheFrontEndsClipboardTextsRacingEachLandOnce) {
  auto effects = transcription::app_dictation_effects(app_->handle());
  constexpr int kRounds = 300;
  std::vector<std::string> said;
  for (int i = 0; i < kRounds; ++i) {
    said.push_back("pièce " + std::to_string(i));
    effects->paste_worker_thread(said.back());
    const std::string copied = "presse-papiers " + std::to_string(i);
    ASSERT_EQ(json_of(page(main()).invoke("copy_to_clipboard", Json{{"input", copied}})), nullptr);
    ASSERT_EQ(app_->desktop().clipboard_text(), copied) << "round " << i;
  }
  EXPECT_EQ(arrived_texts(), said);
}

// write_input, copy_to_clipboard and trigger_paste, each sent without awaiting the one before:
// write_input's paste gives the clipboard back before the copy takes it, and the paste pastes the
// copy, never the clipboard of the round before.
TEST_F(InsertionCommandsTest, WriteInputCopyAndTriggerPasteSentTogetherLandInTheirOrder) {
  focus_edit_control();
  constexpr int kRounds = 400;
  std::vector<std::string> expected;
  for (int i = 0; i < kRounds; ++i) {
    const std::string text = "mot" + std::to_string(i);
    const std::string copy = "copie" + std::to_string(i);
    const Json input = Json{{"input", R"({"type":"transcript","message":{"transcript":")" + text + R"("}})"}};
    auto written = page(main()).invoke("write_input", input);
    auto copied = page(main()).invoke("copy_to_clipboard", Json{{"input", copy}});
    auto pasted = page(main()).invoke("trigger_paste");
    ASSERT_EQ(json_of(written), nullptr);
    ASSERT_EQ(json_of(copied), nullptr);
    ASSERT_EQ(json_of(pasted), nullptr);
    expected.push_back(text);
    expected.push_back(copy);
  }
  EXPECT_EQ(arrived_texts(), expected);
}

// The front end copies a text and pastes it; a dictated piece lands in between and leaves its own
// text on the clipboard. The front end's paste still pastes the front end's copy.
TEST_F(InsertionCommandsTest, TheFrontEndsPastePastesItsOwnCopyWhateverLandedBetween) {
  auto effects = transcription::app_dictation_effects(app_->handle());
  std::optional<platform::shell::ReplyHandle> copied, pasted;
  {
    LaneHold hold(app_->handle());
    copied.emplace(page(main()).invoke("copy_to_clipboard", Json{{"input", "Ordonnance"}}));
    effects->paste_worker_thread("Le patient va bien.");
    pasted.emplace(page(main()).invoke("trigger_paste"));
  }
  EXPECT_EQ(json_of(*copied), nullptr);
  EXPECT_EQ(json_of(*pasted), nullptr);
  EXPECT_EQ(arrived_texts(), (std::vector<std::string>{"Le patient va bien.", "Ordonnance"}));
  // A paste that carries its own text ends the copy: the bare keystroke pastes the clipboard,
  // which every paste gives back as it found it (the front end's copy is still there).
  ASSERT_EQ(json_of(page(main()).invoke("copy_paste_text", Json{{"input", "Fin."}})), nullptr);
  ASSERT_EQ(json_of(page(main()).invoke("trigger_paste")), nullptr);
  EXPECT_EQ(arrived_texts(), (std::vector<std::string>{"Le patient va bien.", "Ordonnance", "Fin.", "Ordonnance"}));
}

// A front-end paste that runs but cannot be sent (here into a program run as administrator) hands
// its text back to the page, whether it carried the text or pasted the front end's copy.
TEST_F(InsertionCommandsTest, AFrontEndPasteThatCannotBeSentHandsItsTextBack) {
  app_->desktop().set_process_elevated(app_->desktop().desktop().window_process_id(field_), true);
  const std::vector<std::pair<std::string, Json>> calls = {{"copy_paste_text", Json{{"input", "Bonjour."}}},
                                                           {"copy_to_clipboard", Json{{"input", "Ordonnance"}}},
                                                           {"trigger_paste", Json::object()}};
  for (const auto& [name, args] : calls) EXPECT_EQ(json_of(page(main()).invoke(name, args)), nullptr) << name;
  std::vector<std::string> handed_back;
  for (const auto& event : platform::shell::control::emitted_events(app_->handle()))
    if (event.event == "dictation-not-delivered")
      handed_back.push_back(event.payload.value("text", "") + " / " + event.payload.value("reason", ""));
  EXPECT_EQ(handed_back, (std::vector<std::string>{"Bonjour. / target-elevated", "Ordonnance / target-elevated"}));
  app_->desktop().set_process_elevated(app_->desktop().desktop().window_process_id(field_), false);
  EXPECT_TRUE(app_->desktop().arrivals(field_).empty());
}

// A front-end paste that the lane never runs is answered with the refusal, never null: full behind
// a slow target, then closing with the application.
TEST_F(InsertionCommandsTest, APasteTheLaneRefusesIsAnsweredWithTheRefusal) {
  auto lane = simulation::target_lane_of(app_->handle());
  ASSERT_TRUE(lane);
  const std::vector<std::pair<std::string, Json>> calls = {
      {"copy_paste_text", Json{{"input", "Bonjour."}}},
      {"write_input", Json{{"input", R"({"type":"transcript","message":{"transcript":"Bonjour"}})"}}},
      {"trigger_paste", Json::object()},
      {"copy_to_clipboard", Json{{"input", "Ordonnance"}}},
      {"copy_paste_html", Json{{"html", "<b>fin</b>"}}}};
  {
    LaneHold hold(app_->handle());
    for (std::size_t i = 0; i < simulation::kTargetLaneCapacity; ++i)
      (void)lane->post("collage en attente", [](const simulation::InsertionContext&) {});
    for (const auto& [name, args] : calls)
      EXPECT_EQ(error_of(page(main()).invoke(name, args)), types::error_reply_text(simulation::kPasteRefusedFullText))
          << name;
  }
  lane->close();
  for (const auto& [name, args] : calls)
    EXPECT_EQ(error_of(page(main()).invoke(name, args)), types::error_reply_text(simulation::kPasteRefusedClosingText))
        << name;
  EXPECT_TRUE(app_->desktop().arrivals(field_).empty());
}

TEST_F(InsertionCommandsTest, WriteInputHandsTheTextBackWhenNoFieldTakesIt) {
  // Nothing is focused for UI Automation: the control is not writable.
  const std::string input = R"({"type":"transcript","message":{"transcript":"Bonjour"}})";
  EXPECT_EQ(json_of(page(main()).invoke("write_input", Json{{"input", input}})), nullptr);
  auto events = platform::shell::control::emitted_events(app_->handle());
  auto it = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.event == "missing-input"; });
  ASSERT_NE(it, events.end());
  EXPECT_EQ(it->payload, Json("Bonjour"));
  EXPECT_FALSE(it->target.has_value());
  EXPECT_TRUE(app_->desktop().arrivals(field_).empty());
}

TEST_F(InsertionCommandsTest, AMissingOrMistypedArgumentIsRefusedBeforeAnything) {
  for (std::string name : {"copy_paste_text", "write_input", "copy_to_clipboard"}) {
    EXPECT_NE(error_of(page(main()).invoke(name, Json::object())).find("invalid args `input` for command `" + name + "`"),
              std::string::npos);
    EXPECT_NE(error_of(page(main()).invoke(name, Json{{"input", 3}})).find("invalid args `input`"), std::string::npos);
  }
  EXPECT_NE(error_of(page(main()).invoke("copy_paste_html", Json{{"input", "x"}})).find("invalid args `html`"),
            std::string::npos);
  EXPECT_TRUE(app_->desktop().arrivals(field_).empty());
  EXPECT_TRUE(app_->desktop().injected_keys().empty());
}

}  // namespace
}  // namespace tevra::lib::test
