// The text-insertion commands through the real command table, on an application whose desktop
// has a text field of another application in front.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/dispatch.hpp"
#include "platform/shell/control.hpp"
#include "simulation/insertion.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "tests/simulation/insertion_fixture.hpp"

namespace tevra::lib::test {
namespace {

namespace desktop = platform::desktop;
using desktop::Arrival;

class InsertionCommandsTest : public ::testing::Test {
 protected:
  InsertionCommandsTest() {
    platform::shell::Builder builder;
    register_app(builder, {.single_instance_place = dir.path() / "instance.sock", .states = app::AppStates{runtime_, clock_}});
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
  std::optional<TestApp> app_;
  std::optional<platform::shell::Window> main_window_;
  platform::shell::Window& main() { return *main_window_; }
  desktop::WindowHandle field_{};
};

TEST(InsertionCommandRows, AreInTheTableWithTheirKinds) {
  const std::vector<std::pair<std::string_view, commands::CommandKind>> rows = {
      {"copy_paste_text", commands::CommandKind::async}, {"write_input", commands::CommandKind::async}, {"trigger_paste", commands::CommandKind::async},
      {"copy_to_clipboard", commands::CommandKind::sync}, {"copy_paste_html", commands::CommandKind::async}};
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
  EXPECT_EQ(app_->desktop().clipboard_data("HTML Format")->size(), 215u + 10u);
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
