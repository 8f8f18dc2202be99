/*
 * Checks what the desktop model records when keys are injected: which window had the focus, which
 * key events were made and when, and what text a field ends up with. The tests type through a
 * simulator from the desktop's keyboard and read the outcome back through the control side, as
 * injected keys, typed text, field text or arrivals. Typed keys go to the window that has the
 * focus at that moment, so focus or activation has to be set before typing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/desktop/desktop_fixture.hpp"

namespace tevra::platform::desktop::testing {
namespace {

using KeyboardModel = DesktopTest;

TEST_F(KeyboardModel, TypedTextIsRecordedWithTheWindowThatHadTheFocus) {
  WindowHandle word = foreign("OpusApp", {0, 0, 800, 600});
  ForeignWindowSpec field;
  field.pid = 7000;
  field.class_name = "_WwG";
  field.parent = word;
  field.style = style::kChild;
  WindowHandle doc = control_->create_foreign_window(field).value();
  WindowHandle notepad = foreign("Notepad", {0, 0, 400, 300}, 7001);

  auto sim = desktop_.keyboard().simulator().value();
  // The focus goes to the child field, so the text is recorded for doc, while the foreground
  // recorded with those keys is its parent, word.
  ASSERT_TRUE(desktop_.set_focus(doc));
  ASSERT_TRUE(sim->type_text("Fièvre 38,5 °C"));
  ASSERT_TRUE(control_->activate(notepad));
  ASSERT_TRUE(sim->type_text("ok"));
  EXPECT_EQ(control_->typed_text(doc), "Fièvre 38,5 °C");
  EXPECT_EQ(control_->typed_text(notepad), "ok");
  // Without a window, the text typed into both comes back joined in the order of typing.
  EXPECT_EQ(control_->typed_text(), "Fièvre 38,5 °Cok");
  auto keys = control_->injected_keys();
  // One press and one release for each character, not each byte: 14 in the first text, where è and
  // ° take two bytes each in UTF-8, and 2 in "ok", so 32 events.
  ASSERT_EQ(keys.size(), 2 * (14 + 2));
  EXPECT_EQ(keys.front().foreground, word);
  EXPECT_EQ(keys.back().focus, notepad);
  EXPECT_FALSE(sim->type_text("\xC3").has_value());  // not UTF-8
}

TEST_F(KeyboardModel, KeysAndCharactersAsTheyAreInjected) {
  auto sim = desktop_.keyboard().simulator().value();
  ASSERT_TRUE(sim->press(Key::virtual_key(vk::kControl)));
  ASSERT_TRUE(sim->click(Key::character(U'v')));  // the layout gives the V key
  ASSERT_TRUE(sim->release(Key::virtual_key(vk::kControl)));
  ASSERT_TRUE(sim->click(Key::character(U'é')));  // no key without modifiers: typed as Unicode
  std::vector<KeyInput> seen;
  // Keeps just the three fields to compare; the record also holds the windows and the time.
  for (const auto& k : control_->injected_keys()) seen.push_back({k.key, k.unicode, k.up});
  EXPECT_EQ(seen, (std::vector<KeyInput>{{vk::kControl, 0, false},
                                         {vk::letter('V'), 0, false},
                                         {vk::letter('V'), 0, true},
                                         {vk::kControl, 0, true},
                                         {VirtualKey{}, U'é', false},
                                         {VirtualKey{}, U'é', true}}));
  control_->clear_injected_keys();
  EXPECT_TRUE(control_->injected_keys().empty());
}

TEST_F(KeyboardModel, PartialInjectionAndAFailingSimulator) {
  // The limit applies to a batch, not to the running total: the six events below get four through,
  // and the later text is cut at four again.
  control_->limit_injection(4);
  std::vector<KeyInput> batch(6, KeyInput{vk::kBack, 0, false});
  EXPECT_EQ(desktop_.keyboard().send_input(batch), 4u);
  EXPECT_EQ(control_->injected_keys().size(), 4u);
  auto sim = desktop_.keyboard().simulator().value();
  EXPECT_FALSE(sim->type_text("abc").has_value());  // 6 events, 4 accepted
  control_->limit_injection(std::nullopt);
  EXPECT_TRUE(sim->type_text("abc"));

  control_->set_simulator_creation_fails(true);
  EXPECT_FALSE(desktop_.keyboard().simulator().has_value());
}

TEST(KeyboardClock, InjectedKeysCarryTheTimeOfTheInjectedClock) {
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto now = t0;
  ModelSettings settings;
  // Reads the local by reference, so now must outlive the model's use of it; moving it by hand
  // gives an exact 40 ms without sleeping.
  settings.now = [&] { return now; };
  auto control = make_desktop_model(settings);
  auto sim = control->desktop().keyboard().simulator().value();
  ASSERT_TRUE(sim->press(Key::virtual_key(vk::kReturn)));
  now += std::chrono::milliseconds(40);
  ASSERT_TRUE(sim->release(Key::virtual_key(vk::kReturn)));
  auto keys = control->injected_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].at - keys[0].at, std::chrono::milliseconds(40));
}

}  // namespace
}  // namespace tevra::platform::desktop::testing

namespace tevra::platform::desktop::testing {
namespace {

using TextFieldModel = DesktopTest;

TEST_F(TextFieldModel, ATextFieldTakesPastesTypingAndEditsAsTheUserSeesThem) {
  WindowHandle editor = foreign("Chrome_WidgetWin_1", {0, 0, 800, 600});
  WindowHandle other = foreign("Notepad", {0, 0, 400, 300}, 7001);
  ASSERT_TRUE(control_->make_text_field(editor));
  ASSERT_TRUE(control_->make_text_field(other));
  ASSERT_TRUE(control_->activate(editor));
  control_->put_clipboard_text("Bonjour\r\n");

  auto sim = desktop_.keyboard().simulator().value();
  const Key ctrl = Key::virtual_key(vk::kControl);
  ASSERT_TRUE(sim->press(ctrl));
  ASSERT_TRUE(sim->click(Key::character(U'v')));
  ASSERT_TRUE(sim->release(ctrl));
  ASSERT_TRUE(sim->type_text("Docteur\r\nX"));
  // Takes the X out of the field but not out of the arrivals, which keep what came in.
  ASSERT_TRUE(sim->click(Key::virtual_key(vk::kBack)));
  ASSERT_TRUE(sim->click(Key::character(U'b')));
  // A paste message reaches the window it is sent to, focused or not; Control+A is no text.
  ASSERT_TRUE(desktop_.send_message(other, msg::kPaste));
  ASSERT_TRUE(sim->press(ctrl));
  ASSERT_TRUE(sim->click(Key::character(U'a')));
  ASSERT_TRUE(sim->release(ctrl));

  // The paste gives "Bonjour\n", typing adds "Docteur\nX", Backspace removes the X and b follows;
  // the field shows each CR LF as LF.
  EXPECT_EQ(control_->field_text(editor), "Bonjour\nDocteur\nb");
  // Pasted text keeps its CR LF here while a typed line break is recorded as LF, and the typing
  // before and after Backspace counts as one arrival.
  EXPECT_EQ(control_->arrivals(editor), (std::vector<Arrival>{{Arrival::Way::ControlV, "Bonjour\r\n"},
                                                               {Arrival::Way::Typed, "Docteur\nXb"}}));
  EXPECT_EQ(control_->arrivals(other), (std::vector<Arrival>{{Arrival::Way::PasteMessage, "Bonjour\r\n"}}));
  // A window that was not made a text field reads as empty.
  EXPECT_EQ(control_->field_text(foreign("Edit", {0, 0, 10, 10}, 7002)), "");
}

}  // namespace
}  // namespace tevra::platform::desktop::testing
