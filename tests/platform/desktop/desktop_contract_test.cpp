// What the program expects of the desktop, written once and run against each implementation: the
// model on every system, and on Windows (Wine in CI) the Win32 back end too, where the other
// application is a real program of its own (tevra_desktop_target) started in a job that dies with
// the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/keyboard.hpp"
#include "tests/platform/desktop/desktop_traits.hpp"

namespace tevra::platform::desktop::testing {
namespace {

using namespace std::chrono_literals;

template <class Traits>
class DesktopContract : public ::testing::Test {
 protected:
  Desktop& desk() { return traits_.desktop(); }

  Target open_in_front(const std::string& class_name, const std::string& title) {
    return testing::open_in_front(traits_, class_name, title);
  }
  ::testing::AssertionResult field_reads(const Target& target, const std::string& expected) {
    return testing::field_reads(traits_, target, expected);
  }

  Traits traits_;
};

#ifdef _WIN32
using Implementations = ::testing::Types<ModelTraits, Win32Traits>;
#else
using Implementations = ::testing::Types<ModelTraits>;
#endif
TYPED_TEST_SUITE(DesktopContract, Implementations);

TYPED_TEST(DesktopContract, TheClipboardGivesBackFrenchTextWithTabsAndLineBreaksAndTheHtmlFormat) {
  auto& clipboard = this->desk().clipboard();
  const std::string text = "Patiente de 54 ans\tfièvre à 38,5 °C\r\nœdème — à revoir.";
  ASSERT_TRUE(clipboard.set_text(text));
  EXPECT_EQ(clipboard.text(), text);

  // A registered format is one per name, whatever its case, and holds its bytes as set.
  auto html = clipboard.register_format(kHtmlFormatName);
  ASSERT_TRUE(html) << html.error();
  EXPECT_EQ(clipboard.register_format("html format"), *html);
  const std::string fragment = "Version:0.9\r\nStartHTML:-1\r\n<b>Scanner thoracique</b> sans particularité";
  {
    auto session = clipboard.open();
    ASSERT_TRUE(session) << session.error();
    EXPECT_FALSE((*session)->set_text("avant d'être vidé")) << "setting needs the clipboard emptied first";
    ASSERT_TRUE((*session)->empty());
    ASSERT_TRUE((*session)->set_data(*html, fragment));
    ASSERT_TRUE((*session)->set_text("Scanner thoracique sans particularité"));
  }
  auto session = clipboard.open();
  ASSERT_TRUE(session) << session.error();
  EXPECT_TRUE((*session)->has_format(*html));
  EXPECT_EQ((*session)->data(*html), fragment);
  EXPECT_EQ((*session)->text(), "Scanner thoracique sans particularité");
}

TYPED_TEST(DesktopContract, AClipboardHeldByAnotherApplicationFailsClearlyWithinItsRetriesThenOpensAgain) {
  auto target = this->traits_.open_target("TevraNotes", "Notes");
  ASSERT_TRUE(target) << target.error();
  ASSERT_TRUE(this->desk().clipboard().set_text("avant"));
  {
    auto hold = this->traits_.hold_clipboard(*target);
    ASSERT_TRUE(hold);
    EXPECT_FALSE(this->desk().clipboard().open());
    const auto start = std::chrono::steady_clock::now();
    auto set = this->desk().clipboard().set_text("pendant");
    EXPECT_FALSE(set);
    if (!set) {
      EXPECT_FALSE(set.error().empty());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the accessor's retries are bounded";
  }
  EXPECT_TRUE(within(kTargetLimit, [&] { return this->desk().clipboard().set_text("après").has_value(); }));
  EXPECT_EQ(this->desk().clipboard().text(), "après");
}

// What a paste borrows the clipboard with: its whole content, given back format by format; who
// holds it open; and the text of the edit field that took the paste.
TYPED_TEST(DesktopContract, TheClipboardsContentComesBackWholeItsHolderIsSeenAndAnEditFieldReadsItsText) {
  const Target target = this->open_in_front("TevraChamp", "Champ");
  ASSERT_NE(target.field, kNoWindow);
  auto& clipboard = this->desk().clipboard();
  auto html = clipboard.register_format(kHtmlFormatName);
  ASSERT_TRUE(html) << html.error();
  {
    auto session = clipboard.open();
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE((*session)->empty());
    ASSERT_TRUE((*session)->set_data(*html, "Version:0.9\r\n<i>œdème</i>"));
    ASSERT_TRUE((*session)->set_text("œdème"));
  }
  auto saved = clipboard.content();
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(clipboard.set_text("dictée"));
  ASSERT_TRUE(clipboard.set_content(*saved));
  EXPECT_EQ(clipboard.text(), "œdème");
  auto session = clipboard.open();
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ((*session)->data(*html), "Version:0.9\r\n<i>œdème</i>");
  session->reset();

  EXPECT_FALSE(clipboard.held_by_another());
  {
    auto hold = this->traits_.hold_clipboard(target);
    ASSERT_TRUE(hold);
    EXPECT_TRUE(clipboard.held_by_another());
  }
  EXPECT_TRUE(within(kTargetLimit, [&] { return !clipboard.held_by_another(); }));

  auto sim = this->desk().keyboard().simulator();
  ASSERT_TRUE(sim) << sim.error();
  ASSERT_TRUE((*sim)->type_text("Ligne un\r\nligne deux"));
  ASSERT_TRUE(this->field_reads(target, "Ligne un\nligne deux"));
  EXPECT_EQ(this->desk().edit_field_text(target.field), "Ligne un\r\nligne deux");
  EXPECT_FALSE(this->desk().edit_field_text(WindowHandle{0x7FFFFFF0}));
}

// Each way into another application's field: the paste message, Control+V and typing.
TYPED_TEST(DesktopContract, TextReachesAnotherApplicationsFieldByPasteMessageByControlVAndByTyping) {
  const Target target = this->open_in_front("TevraEditor", "Compte rendu");
  ASSERT_NE(target.field, kNoWindow);
  auto& clipboard = this->desk().clipboard();

  ASSERT_TRUE(clipboard.set_text("Examen clinique :\tnormal.\r\n"));
  EXPECT_TRUE(this->desk().send_message(target.field, msg::kPaste, 0, 0, 2s));
  ASSERT_TRUE(this->field_reads(target, "Examen clinique :\tnormal.\n"));

  ASSERT_TRUE(clipboard.set_text("Pas de fièvre."));
  auto sim = this->desk().keyboard().simulator();
  ASSERT_TRUE(sim) << sim.error();
  const Key control = Key::virtual_key(vk::kControl);
  ASSERT_TRUE((*sim)->press(control));
  ASSERT_TRUE((*sim)->click(Key::character(U'v')));
  ASSERT_TRUE((*sim)->release(control));
  ASSERT_TRUE(this->field_reads(target, "Examen clinique :\tnormal.\nPas de fièvre."));

  ASSERT_TRUE((*sim)->type_text(" Œdème léger,\r\nà revoir"));
  ASSERT_TRUE(this->field_reads(target, "Examen clinique :\tnormal.\nPas de fièvre. Œdème léger,\nà revoir"));
}

// Injected keys do not lift the keys the user holds: Control+V under Alt is another chord, which
// an edit field does not paste. A simulator sends no key or text under a modifier it did not press
// itself, and sends again once it is released.
TYPED_TEST(DesktopContract, AModifierTheUserHoldsStopsTheKeysItWouldChangeUntilItIsLetGo) {
  const Target target = this->open_in_front("TevraTouches", "Touches tenues");
  ASSERT_NE(target.field, kNoWindow);
  Keyboard& keyboard = this->desk().keyboard();
  ASSERT_TRUE(this->desk().clipboard().set_text("Sans particularité."));
  // Alt held through Control+V: every event is taken, nothing is pasted (Alt goes up after
  // other keys, so no menu opens).
  const std::vector<KeyInput> alt_chord = {{vk::kMenu, 0, false},     {vk::kControl, 0, false},
                                           {vk::letter('V'), 0, false}, {vk::letter('V'), 0, true},
                                           {vk::kControl, 0, true},   {vk::kMenu, 0, true}};
  EXPECT_EQ(keyboard.send_input(alt_chord), alt_chord.size());

  auto sim = keyboard.simulator();
  ASSERT_TRUE(sim) << sim.error();
  const Key control = Key::virtual_key(vk::kControl);
  ASSERT_TRUE((*sim)->press(control));
  EXPECT_EQ((*sim)->held_by_others(), 0) << "its own Control is no one else's";
  ASSERT_TRUE((*sim)->release(control));

  struct Case {
    VirtualKey key;
    Modifiers modifier;
  };
  // A lone Alt would open the target's menu on a real desktop: the model alone holds it.
  std::vector<Case> cases = {{vk::kShift, modifier::kShift}, {vk::kControl, modifier::kControl}};
  if (std::is_same_v<TypeParam, ModelTraits>) cases.push_back({vk::kMenu, modifier::kAlt});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.modifier));
    this->traits_.hold_key(c.key, true);
    if (TypeParam::under_wine() && (keyboard.held_modifiers() & c.modifier) == 0) {
      this->traits_.hold_key(c.key, false);
      GTEST_SKIP() << "Wine's GetAsyncKeyState does not show the injected key: the guard is checked on the model only";
    }
    EXPECT_NE(keyboard.held_modifiers() & c.modifier, 0);
    EXPECT_EQ((*sim)->held_by_others(), c.modifier);
    EXPECT_FALSE((*sim)->type_text("x"));
    EXPECT_FALSE((*sim)->click(Key::character(U'v')));
    EXPECT_FALSE((*sim)->click(Key::virtual_key(vk::kReturn)));
    EXPECT_TRUE((*sim)->release(Key::virtual_key(vk::kReturn))) << "letting a key go is never refused";
    this->traits_.hold_key(c.key, false);
    EXPECT_TRUE(within(kTargetLimit, [&] { return (*sim)->held_by_others() == 0; }));
  }
  ASSERT_TRUE((*sim)->press(control));
  ASSERT_TRUE((*sim)->click(Key::character(U'v')));
  ASSERT_TRUE((*sim)->release(control));
  EXPECT_TRUE(this->field_reads(target, "Sans particularité.")) << "pasted once: by the clean chord alone";
}

// A program run as administrator drops this program's input and messages while the system
// reports them sent (UIPI). Wine has no integrity levels: there the target reads as reachable and
// the rule is the model's, as Windows documents it.
TYPED_TEST(DesktopContract, AProgramRunAsAdministratorReadsAsAboveUsAndDropsWhatWeSend) {
  const Target target = this->open_in_front("TevraAdmin", "Dossier (administrateur)");
  ASSERT_NE(target.field, kNoWindow);
  Desktop& d = this->desk();
  EXPECT_FALSE(d.runs_above_own_integrity(target.pid));
  EXPECT_FALSE(d.runs_above_own_integrity(d.current_process_id()));
  if (!this->traits_.run_as_administrator(target)) {
    GTEST_SKIP() << "no integrity levels to set here: the dropped input is checked on the model";
  }
  EXPECT_TRUE(d.runs_above_own_integrity(target.pid));
  ASSERT_TRUE(d.clipboard().set_text("perdu"));
  EXPECT_FALSE(d.send_message(target.field, msg::kPaste, 0, 0, 2s)) << "denied";
  auto sim = d.keyboard().simulator();
  ASSERT_TRUE(sim) << sim.error();
  EXPECT_TRUE((*sim)->type_text("perdu")) << "reported sent";
  EXPECT_EQ(this->traits_.field_text(target), "");
}

// A locked or disconnected session has no input desktop: no simulator, no event taken; input goes
// in again once the user is back. Wine never locks a session: the model stands in.
TYPED_TEST(DesktopContract, ALockedSessionTakesNoInputUntilTheUserIsBack) {
  const Target target = this->open_in_front("TevraSession", "Session");
  ASSERT_NE(target.field, kNoWindow);
  Keyboard& keyboard = this->desk().keyboard();
  ASSERT_TRUE(keyboard.simulator()) << "an open session has an input desktop";
  if (!this->traits_.lock_session(true)) {
    GTEST_SKIP() << "the session cannot be locked here: checked on the model";
  }
  EXPECT_FALSE(keyboard.simulator());
  const KeyInput a{VirtualKey{}, U'a', false};
  EXPECT_EQ(keyboard.send_input({&a, 1}), 0u);
  ASSERT_TRUE(this->traits_.lock_session(false));
  auto sim = keyboard.simulator();
  ASSERT_TRUE(sim) << sim.error();
  ASSERT_TRUE((*sim)->type_text("retour"));
  EXPECT_TRUE(this->field_reads(target, "retour"));
}

TYPED_TEST(DesktopContract, AnotherApplicationsWindowIsFoundByClassAndProcessWithItsTitleAndImage) {
  const Target target = this->open_in_front("TevraDossier", "Dossier patient — Mme Lefèvre");
  ASSERT_NE(target.window, kNoWindow);
  Desktop& d = this->desk();
  const auto windows = d.top_level_windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), target.window), windows.end());
  EXPECT_EQ(d.class_name(target.window), "TevraDossier");
  EXPECT_EQ(d.window_text(target.window), "Dossier patient — Mme Lefèvre");
  EXPECT_EQ(d.window_process_id(target.window), target.pid);
  EXPECT_NE(d.window_process_id(target.window), d.current_process_id());
  EXPECT_NE(d.window_thread_id(target.window), 0u);
  auto image = d.process_image_path(target.pid);
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(image->ends_with(this->traits_.target_image_name())) << *image;
  EXPECT_TRUE(d.is_visible(target.window));
  EXPECT_FALSE(d.is_hung(target.window));
  EXPECT_EQ(d.related_window(target.field, Related::Root), target.window);
  EXPECT_TRUE(within(kTargetLimit, [&] { return d.foreground_window() == target.window; }));
  EXPECT_TRUE(within(kTargetLimit, [&] { return d.focus_window() == target.field; }));
  auto rect = d.window_rect(target.window);
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_GT(rect->width(), 0);
  EXPECT_FALSE(d.is_window(WindowHandle{0x7FFFFFF0}));
  EXPECT_EQ(d.class_name(WindowHandle{0x7FFFFFF0}), "");
}

// The sender of a message to an application that stopped reading its messages is answered within
// its limit, with a failure, and the message is taken back; keys typed meanwhile wait in the
// application's queue and land once it reads again.
TYPED_TEST(DesktopContract, AMessageToAnApplicationThatStoppedReadingFailsWithinItsLimitWhileTypedKeysWaitForIt) {
  const Target target = this->open_in_front("TevraFigee", "Application figée");
  ASSERT_NE(target.field, kNoWindow);
  ASSERT_TRUE(this->desk().clipboard().set_text("jamais collé"));
  ASSERT_TRUE(this->traits_.freeze(target));

  const auto start = std::chrono::steady_clock::now();
  auto answer = this->desk().send_message(target.field, msg::kPaste, 0, 0, 300ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(answer) << "a window that does not read cannot answer";
  EXPECT_LT(waited, 3s) << "the limit bounds the wait";
  auto sim = this->desk().keyboard().simulator();
  ASSERT_TRUE(sim) << sim.error();
  ASSERT_TRUE((*sim)->type_text("Conclusion : RAS."));

  ASSERT_TRUE(this->traits_.thaw(target));
  EXPECT_TRUE(this->field_reads(target, "Conclusion : RAS.")) << "the paste message was dropped, the keys were kept";
  EXPECT_TRUE(this->desk().send_message(target.window, msg::kNull, 0, 0, 2s)) << "it answers again";
  EXPECT_FALSE(this->desk().send_message(WindowHandle{0x7FFFFFF0}, msg::kNull)) << "no such window";
}

TYPED_TEST(DesktopContract, EveryMonitorHasItsRectangleAWorkAreaInsideItAndADpi) {
  Desktop& d = this->desk();
  const auto monitors = d.monitors();
  ASSERT_FALSE(monitors.empty());
  int primaries = 0;
  for (MonitorHandle m : monitors) {
    auto info = d.monitor_info(m);
    ASSERT_TRUE(info) << info.error();
    primaries += info->primary;
    EXPECT_GT(info->rect.width(), 0);
    EXPECT_GE(info->work.left, info->rect.left);
    EXPECT_LE(info->work.bottom, info->rect.bottom);
    auto dpi = d.monitor_dpi(m);
    ASSERT_TRUE(dpi) << dpi.error();
    EXPECT_GE(*dpi, 96u);
  }
  EXPECT_EQ(primaries, 1);
  const MonitorHandle primary = d.monitor_from_point({0, 0}, MonitorFallback::Primary);
  EXPECT_TRUE(d.monitor_info(primary).value_or(MonitorInfo{}).primary);
  EXPECT_EQ(d.monitor_from_point({-100000, -100000}, MonitorFallback::Null), kNoMonitor);
  EXPECT_EQ(d.monitor_from_point({-100000, -100000}, MonitorFallback::Nearest) != kNoMonitor, true);
}

TYPED_TEST(DesktopContract, ASubclassProcedureSeesTheMessagesOfItsWindowAndCanPassThemOnOrLeave) {
  Desktop& d = this->desk();
  WindowSpec wanted;
  wanted.class_name = "TevraContractOwn";
  wanted.title = "Tevra";
  wanted.rect = {100, 100, 500, 400};
  wanted.visible = false;
  auto own = d.create_window(wanted);
  ASSERT_TRUE(own) << own.error();
  int seen = 0;
  ASSERT_TRUE(d.set_window_subclass(*own, 7, [&](WindowHandle, const Message& m, const NextProc& next) -> MessageResult {
    if (m.id == msg::kApp + 5) {
      ++seen;
      return static_cast<MessageResult>(m.wparam) * 2;
    }
    return next(m);
  }));
  EXPECT_EQ(d.send_message(*own, msg::kApp + 5, 21, 0), 42);
  EXPECT_EQ(seen, 1);
  // Replaced in place under the same id, then removed: the window answers by default again.
  ASSERT_TRUE(d.set_window_subclass(*own, 7, [](WindowHandle, const Message& m, const NextProc& next) -> MessageResult {
    return m.id == msg::kApp + 5 ? 5 : next(m);
  }));
  EXPECT_EQ(d.send_message(*own, msg::kApp + 5, 21, 0), 5);
  EXPECT_TRUE(d.remove_window_subclass(*own, 7));
  EXPECT_EQ(d.send_message(*own, msg::kApp + 5, 21, 0), 0);
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(d.destroy_window(*own));
  EXPECT_FALSE(d.is_window(*own));
}

// While the program holds the session's end up, Windows shows the reason beside its window.
TYPED_TEST(DesktopContract, AWindowOfOursGivesAndTakesBackAReasonToHoldTheSessionsEnd) {
  Desktop& d = this->desk();
  WindowSpec wanted;
  wanted.class_name = "TevraContractSession";
  wanted.title = "Tevra";
  wanted.rect = {100, 100, 400, 300};
  auto own = d.create_window(wanted);
  ASSERT_TRUE(own) << own.error();
  const bool given = d.set_shutdown_block_reason(*own, std::string("Enregistrement en cours."));
  if (TypeParam::under_wine() && !given) {
    EXPECT_TRUE(d.destroy_window(*own));
    GTEST_SKIP() << "Wine refuses ShutdownBlockReasonCreate: the reason is checked on the model";
  }
  EXPECT_TRUE(given);
  EXPECT_TRUE(d.set_shutdown_block_reason(*own, std::nullopt));
  EXPECT_TRUE(d.destroy_window(*own));
}

TYPED_TEST(DesktopContract, APostedThreadMessageEndsTheMessageLoopWithItsCode) {
  Desktop& d = this->desk();
  std::int64_t code = -1;
  std::atomic<ThreadId> loop_thread{0};
  std::thread loop([&] {
    loop_thread = d.current_thread_id();
    code = d.run_message_loop();
  });
  // The loop's queue exists once it has started to read; posting before that may be refused.
  EXPECT_TRUE(within(kTargetLimit, [&] { return loop_thread != 0 && d.post_thread_message(loop_thread, msg::kQuit, 3); }));
  loop.join();
  EXPECT_EQ(code, 3);
}

// The low-level mouse hook sees the user's mouse on the thread that installed it, while that
// thread reads its messages.
TYPED_TEST(DesktopContract, TheMouseHookSeesTheMouseOnItsThreadWhileItsLoopRuns) {
  Desktop& d = this->desk();
  std::atomic<ThreadId> loop_thread{0};
  std::atomic<bool> installed{false};
  std::atomic<int> seen{0};
  Point last;
  std::thread loop([&] {
    loop_thread = d.current_thread_id();
    auto hook = d.set_mouse_hook([&](int code, MessageId message, const MouseHookData& data) -> std::int64_t {
      if (code == kHookAction && message == msg::kMouseMove && seen.fetch_add(1) == 0) {
        last = data.point;
        d.post_thread_message(loop_thread, msg::kQuit, 0);
      }
      return d.call_next_hook(code, message, data);
    });
    installed = hook.has_value();
    if (!hook) return;
    (void)d.run_message_loop();
    EXPECT_TRUE(d.unhook(*hook));
    EXPECT_FALSE(d.unhook(*hook));
  });
  ASSERT_TRUE(within(kTargetLimit, [&] { return installed.load(); }));
  EXPECT_TRUE(within(kTargetLimit, [&] {
    if (seen == 0) this->traits_.move_mouse({640, 480});
    return seen > 0;
  }));
  if (seen == 0) d.post_thread_message(loop_thread, msg::kQuit, 0);
  loop.join();
  EXPECT_NEAR(last.x, 640, 2);
  EXPECT_NEAR(last.y, 480, 2);
}

// A minimised window of another application, as the docking and the anchoring read it.
TYPED_TEST(DesktopContract, AnotherApplicationsMinimisedWindowSaysSoInItsPlacement) {
  const Target target = this->open_in_front("TevraReduite", "Fenêtre réduite");
  ASSERT_NE(target.window, kNoWindow);
  Desktop& d = this->desk();
  auto before = d.window_placement(target.window);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->state, Placement::State::Normal);
  d.show_window(target.window, ShowCommand::Minimize);
  ASSERT_TRUE(within(kTargetLimit, [&] { return d.is_minimized(target.window); }));
  auto after = d.window_placement(target.window);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->state, Placement::State::Minimized);
  if (TypeParam::under_wine()) {
    GTEST_SKIP() << "Wine reports another process's minimised window's iconic rectangle as its normal one: "
                    "the normal rectangle is checked on the model only";
  }
  EXPECT_EQ(after->normal_rect, before->normal_rect);
}

// The visible outline and the cloak come from the window manager (DWM); where it does not answer,
// the call fails with a text and the caller takes the window rectangle instead.
TYPED_TEST(DesktopContract, TheFrameBoundsAndTheCloakAreTheWindowManagersOrAFailureWithItsText) {
  const Target target = this->open_in_front("TevraCadre", "Cadre");
  Desktop& d = this->desk();
  auto outer = d.window_rect(target.window);
  ASSERT_TRUE(outer) << outer.error();
  auto frame = d.extended_frame_bounds(target.window);
  if (frame) {
    EXPECT_GE(frame->left, outer->left);
    EXPECT_LE(frame->right, outer->right);
  } else {
    EXPECT_FALSE(frame.error().empty());
  }
  auto cloaked = d.is_cloaked(target.window);
  if (cloaked) {
    EXPECT_FALSE(*cloaked);
  } else {
    EXPECT_FALSE(cloaked.error().empty());
  }
  if (TypeParam::under_wine()) {
    GTEST_SKIP() << "Wine answers E_NOTIMPL to DwmGetWindowAttribute: the frame's values are checked on the model only";
  }
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_TRUE(cloaked) << cloaked.error();
}

// The foreground-change hook installs on both; its events come from the window manager.
TYPED_TEST(DesktopContract, TheForegroundHookReportsTheWindowThatComesToTheFront) {
  Desktop& d = this->desk();
  const Target first = this->open_in_front("TevraPremier", "Premier");
  const Target second = this->traits_.open_target("TevraSecond", "Second").value_or(Target{});
  ASSERT_NE(second.window, kNoWindow);
  std::atomic<ThreadId> loop_thread{0};
  std::atomic<bool> installed{false};
  std::atomic<WindowHandle> reported{kNoWindow};
  std::thread loop([&] {
    loop_thread = d.current_thread_id();
    auto hook = d.set_foreground_hook(
        [&](const WinEvent& event) {
          if (event.event == kEventSystemForeground && event.window == second.window) {
            reported = event.window;
            d.post_thread_message(loop_thread, msg::kQuit, 0);
          }
        },
        true);
    installed = hook.has_value();
    if (!hook) return;
    (void)d.run_message_loop();
    EXPECT_TRUE(d.unhook(*hook));
  });
  ASSERT_TRUE(within(kTargetLimit, [&] { return installed.load(); }));
  if (TypeParam::under_wine()) {
    d.post_thread_message(loop_thread, msg::kQuit, 0);
    loop.join();
    GTEST_SKIP() << "Wine sends no EVENT_SYSTEM_FOREGROUND: the hook is installed and removed here, its events "
                    "are checked on the model only";
  }
  ASSERT_TRUE(this->traits_.bring_to_front(second));
  const bool came = within(kTargetLimit, [&] { return reported.load() == second.window; });
  if (!came) d.post_thread_message(loop_thread, msg::kQuit, 0);
  loop.join();
  EXPECT_TRUE(came);
  (void)first;
}

}  // namespace
}  // namespace tevra::platform::desktop::testing
