/*
 * Runs `list_form_fields` and `fill_form_fields` through the page's dispatcher against a simulated
 * desktop and UI Automation model. The fixture shares one model with the application, so a window
 * tree set by a test is what the commands scan. `open_form` must run before a test that expects
 * fields; without it there is no form window to find. Values written to the field come back
 * through a callback into `written_`, which lets a test compare the command's answer with what the
 * field received.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/uia/control.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "platform/spooler/control.hpp"

namespace tevra::lib::test {
namespace {

namespace uia = platform::uia;
namespace desktop = platform::desktop;

class FormFieldCommands : public AppFixture {
 protected:
  FormFieldCommands() {
    platform::shell::Builder builder;
    register_app(builder, {.single_instance_place = dir.path() / "instance.sock",
                           .states = app::AppStates{.runtime = runtime_, .clock = clock_, .uia = uia_, .spooler = std::make_shared<platform::spooler::SpoolerModel>()}});
    app_.emplace(platform::shell::test::build_app(std::move(builder)));
    app_->start();
    // The window is looked up only after `start()`; until then `main_` holds a null window.
    main_ = *app_->handle().get_window("main");
  }

  // A browser window with one text field "Nom", right behind the program's window.
  void open_form() {
    desktop::ForeignWindowSpec described;
    described.pid = 8100;
    described.image_path = "C:\\Program Files\\Mozilla Firefox\\firefox.exe";
    described.class_name = "MozillaWindowClass";
    described.title = "Dossier - Firefox";
    described.rect = {0, 0, 1000, 800};
    auto browser = app_->desktop().create_foreign_window(described);
    ASSERT_TRUE(browser);
    uia::ElementDescription field;
    field.control_type = uia::control_type::kEdit;
    field.name = "Nom";
    field.automation_id = "nom";
    field.has_value_pattern = true;
    field.value = "";
    field.rect = uia::Rect{40, 60, 240, 80};
    // Records each write and reports success; `field.value` itself is not changed by it.
    field.on_set_value = [this](const std::string& text) -> std::expected<void, std::string> {
      written_.push_back(text);
      return {};
    };
    uia::ElementDescription page;
    page.control_type = uia::control_type::kDocument;
    page.children = std::vector{field};
    // The tree is attached under the browser's window handle, with the edit field as a child of
    // the document element.
    uia_->set_window_tree(desktop::to_integer(*browser), page);
    // Bringing the program's window to the front comes last, so that the browser ends up directly
    // behind it, where the commands look.
    ASSERT_TRUE(app_->desktop().activate(desktop::WindowHandle{*main_.native_handle()}));
  }

  std::shared_ptr<uia::AutomationModel> uia_ = std::make_shared<uia::AutomationModel>();
  std::optional<TestApp> app_;
  platform::shell::Window main_{nullptr};
  std::vector<std::string> written_;
};

TEST_F(FormFieldCommands, ListAndFillTheFormBehindTheProgram) {
  open_form();
  EXPECT_EQ(json_of(page(main_).invoke("list_form_fields")),
            Json::parse(R"([{"index":0,"name":"Nom","automation_id":"nom","value":"","x":40,"y":60}])"));
  // The answer is the number of fields filled: one entry for index 0 gives 1.
  EXPECT_EQ(json_of(page(main_).invoke("fill_form_fields", Json{{"values", {{{"index", 0}, {"value", "Dupont"}}}}})),
            1);
  EXPECT_EQ(written_, (std::vector<std::string>{"Dupont"}));
  // The form has a single field, at index 0, so index 1 is the first one out of range.
  EXPECT_EQ(error_of(page(main_).invoke("fill_form_fields", Json{{"values", {{{"index", 1}, {"value", "x"}}}}})),
            "Champ 1 introuvable : le formulaire affiché n'est plus celui qui a été analysé.");
}

TEST_F(FormFieldCommands, FailuresArePlainTextsAndBadValuesAreRefusedBeforeAnyScan) {
  EXPECT_EQ(error_of(page(main_).invoke("list_form_fields")),
            "Aucune fenêtre de formulaire derrière l'application : ouvrez le formulaire web avec ses champs de "
            "saisie, laissez-le ouvert, puis relancez le transfert.");
  // An empty list answers 0 even though no form window is open, where listing has just failed.
  EXPECT_EQ(json_of(page(main_).invoke("fill_form_fields", Json{{"values", Json::array()}})), 0);
  // Earlier calls may already have created clients, so the count is taken here and compared
  // afterwards: an unchanged number shows that index -1 was refused before UI Automation was
  // started.
  const int clients = uia_->clients_created();
  EXPECT_NE(error_of(page(main_).invoke("fill_form_fields", Json{{"values", {{{"index", -1}, {"value", "x"}}}}})).find(
                "invalid args `values` for command `fill_form_fields`"),
            std::string::npos);
  EXPECT_EQ(uia_->clients_created(), clients);
}

}  // namespace
}  // namespace tevra::lib::test
