/*
 * Takes the word-suggestion popup through its whole life in a started application: a correction
 * reads the word at the caret, shows the popup beside it, and a pick, a dismissal or a mouse press
 * ends it. The focused text comes from an automation model and the target is a simulated Notepad
 * window, so the tests can compare what was read, where the popup went and what was pasted. Picks
 * arrive from the popup's page, from a direct call or through the dictation effects, and they all
 * consume the same active list. A correction must therefore come before each pick that is meant to
 * succeed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <variant>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/control.hpp"
#include "platform/shell/control.hpp"
#include "platform/uia/control.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "tests/simulation/insertion_fixture.hpp"
#include "transcription/delivery.hpp"
#include "transcription/dictation_effects.hpp"
#include "word_suggest/popup.hpp"
#include "tests/support/eventually.hpp"
#include "platform/spooler/control.hpp"

namespace tevra::lib::test {
namespace {

using tevra::testing::eventually;

namespace uia = platform::uia;
namespace desktop = platform::desktop;
namespace ws = word_suggest;
using Range = uia::ElementDescription::Range;

// Wires its own application instead of using AppFixture, because it needs a clock that jumps over
// delays and an automation model whose focused element the tests can set.
class SuggestionPopup : public ::testing::Test {
 protected:
  // The members below are initialised before this body runs, so the environment variables already
  // point at the temporary folder when the application registers and starts.
  SuggestionPopup() {
    platform::shell::Builder builder;
    register_app(builder, {.single_instance_place = dir_.path() / "instance.sock",
                           .states = app::AppStates{.runtime = runtime_, .clock = clock_, .uia = uia_, .spooler = std::make_shared<platform::spooler::SpoolerModel>()}});
    app_.emplace(platform::shell::test::build_app(std::move(builder)));
    app_->start();
    main_.emplace(*app_->handle().get_window("main"));
  }
  // Ends the application while the clock, the runtime, the automation model and the temporary
  // folder it uses are all still alive.
  ~SuggestionPopup() override { app_.reset(); }

  platform::shell::AppHandle app() { return app_->handle(); }
  desktop::DesktopControl& desk() { return app_->desktop(); }
  // Looks the window up on each call and dereferences the result, so it relies on the set-up
  // having created the popup.
  platform::shell::Window popup() { return *app().get_window("suggestions"); }
  desktop::WindowHandle popup_handle() { return desktop::WindowHandle{*popup().native_handle()}; }

  // Notepad in front, a text field, with the caret in `word` at the given point.
  desktop::WindowHandle notepad_with_word(std::string word, double x = 400, double y = 300) {
    desktop::ForeignWindowSpec described;
    described.pid = 9100;
    described.image_path = "C:\\Windows\\notepad.exe";
    described.class_name = "Notepad";
    described.title = "note.txt - Bloc-notes";
    described.rect = {200, 200, 1200, 900};
    auto w = desk().create_foreign_window(described);
    EXPECT_TRUE(w);
    EXPECT_TRUE(desk().make_text_field(*w));
    // A pick is pasted into the window in front, so Notepad must be active before any correction
    // is asked for.
    EXPECT_TRUE(desk().activate(*w));
    focus_word(std::move(word), x, y);
    return *w;
  }
  // The four numbers are the word's left, top, width and height. With y = 300 the word ends at
  // 320, which is where the popup's position is measured from. The focus stays as set until the
  // next call, so several corrections can read the same word.
  void focus_word(std::string word, double x, double y) {
    uia::ElementDescription focused;
    focused.selection = std::vector{Range{"", std::move(word), std::vector<double>{x, y, 60, 20}}};
    uia_->set_focused(focused);
  }

  std::vector<std::string> correct() {
    auto shown = json_of(page(*main_).invoke("correct_selection"));
    return shown.get<std::vector<std::string>>();
  }

  std::string debug_log() { return tevra::testing::read_debug_log(); }


  // Comes first because the two environment variables and the instance socket take their paths
  // from it; being destroyed last, the folder also outlasts whatever writes into it.
  tevra::testing::TempDir dir_;
  tevra::testing::ScopedEnv local_{"LOCALAPPDATA", dir_.path().string()};
  tevra::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", dir_.path().string()};
  // The clock before the runtime, so that it outlives the tasks that sleep on it.
  std::shared_ptr<simulation::testing::JumpClock> clock_ = std::make_shared<simulation::testing::JumpClock>();
  std::shared_ptr<runtime::Runtime> runtime_ =
      std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
  std::shared_ptr<uia::AutomationModel> uia_ = std::make_shared<uia::AutomationModel>();
  std::optional<TestApp> app_;
  std::optional<platform::shell::Window> main_;
};

TEST_F(SuggestionPopup, TheSetUpMakesAHiddenPopupThatNeverTakesTheFocus) {
  ASSERT_TRUE(app().get_window("suggestions"));
  EXPECT_FALSE(*popup().is_visible());
  // Just the end of the address is compared, as what precedes the page name is not the point here.
  EXPECT_TRUE(popup().url()->ends_with("/popup.html")) << *popup().url();
  const auto ex = desk().desktop().window_ex_style(popup_handle());
  using namespace desktop::ex_style;
  // The mask ignores other styles. No-activate keeps a click on the popup from taking the focus
  // away from the field being corrected, tool-window keeps it out of the taskbar, and topmost
  // keeps it above the application.
  EXPECT_EQ(ex & (kNoActivate | kToolWindow | kTopmost), kNoActivate | kToolWindow | kTopmost);
  EXPECT_FALSE(*popup().is_decorated());
}

TEST_F(SuggestionPopup, ACorrectionShowsThePopupUnderTheWordAndAClickedPickPastesIt) {
  // The word is given with a trailing blank, as a selection by word often includes it. The event
  // carries "docteur" without it, and the paste has to put it back.
  const auto notepad = notepad_with_word("docteur ");
  const auto shown = correct();
  ASSERT_FALSE(shown.empty());
  ASSERT_LE(shown.size(), 8u);
  const auto events = platform::shell::control::emitted_events(app());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "suggestions:show");
  EXPECT_EQ(events.back().target, "suggestions");
  EXPECT_EQ(events.back().payload, (Json{{"word", "docteur"}, {"suggestions", shown}}));
  EXPECT_TRUE(*popup().is_visible());
  // The top is 300 + 20 for the word + a gap of 6 = 326, and the width is 696 - 400 = 296. The
  // height is 40 per suggestion plus 72, so three suggestions would give 192.
  EXPECT_EQ(*desk().desktop().window_rect(popup_handle()),
            (desktop::Rect{400, 326, 696, 326 + 40 * static_cast<int>(shown.size()) + 72}));
  EXPECT_EQ(desk().desktop().foreground_window(), notepad) << "the popup does not take the focus";
  EXPECT_NE(debug_log().find("[WORD-SUGGEST] affichage : mot=\"docteur\" suggestions=" + std::to_string(shown.size()) +
                             " ancre=(400, 300)\n"),
            std::string::npos);
  EXPECT_TRUE(ws::has_active_suggestions(app()));

  // Indexes start at 0, so the size of the list is the first value out of range. The refusal must
  // leave the list active for the valid pick that follows.
  EXPECT_EQ(error_of(page(*main_).invoke("pick_suggestion", Json{{"index", shown.size()}})), "Numéro hors liste");
  EXPECT_TRUE(*popup().is_visible()) << "a refused pick changes nothing";
  EXPECT_EQ(json_of(page(popup()).invoke("pick_suggestion", Json{{"index", 0}})), nullptr);
  EXPECT_EQ(desk().field_text(notepad), shown[0] + " ") << "the word came with its blank";
  EXPECT_FALSE(*popup().is_visible());
  EXPECT_FALSE(ws::has_active_suggestions(app()));
  // The successful pick consumed the list, so the same index now gets a different error from the
  // out-of-range one.
  EXPECT_EQ(error_of(page(popup()).invoke("pick_suggestion", Json{{"index", 0}})), "Aucune suggestion active");
}

TEST_F(SuggestionPopup, APickByVoiceAndADismissal) {
  const auto notepad = notepad_with_word("docteur");
  const auto shown = correct();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(ws::apply_suggestion_choice(app(), 99).error(), "Numéro hors liste");
  // Index 1 is the second suggestion. This call goes to the function directly, without a page, and
  // shares its list with the page command.
  ASSERT_TRUE(ws::apply_suggestion_choice(app(), 1));
  EXPECT_EQ(desk().field_text(notepad), shown[1]);
  EXPECT_EQ(ws::apply_suggestion_choice(app(), 0).error(), "Aucune suggestion active");

  (void)correct();
  EXPECT_EQ(json_of(page(popup()).invoke("dismiss_popup")), nullptr);
  EXPECT_FALSE(*popup().is_visible());
  EXPECT_FALSE(ws::has_active_suggestions(app()));
}

// A pick the application in front cannot be sent (here a program run as administrator) is handed
// back with its word, as a dictated piece is, never dropped with the list.
TEST_F(SuggestionPopup, APickThatCannotBeSentIsHandedBackWithItsWord) {
  const auto notepad = notepad_with_word("docteur");
  const auto shown = correct();
  ASSERT_FALSE(shown.empty());
  desk().set_process_elevated(desk().desktop().window_process_id(notepad), true);
  // The call still succeeds: the list was taken and the pick accepted. That the text did not
  // arrive is reported by the event checked below, not by the return value.
  ASSERT_TRUE(ws::apply_suggestion_choice(app(), 0));
  desk().set_process_elevated(desk().desktop().window_process_id(notepad), false);
  EXPECT_EQ(desk().field_text(notepad), "") << "nothing reached the field";
  const auto events = platform::shell::control::emitted_events(app());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "dictation-not-delivered");
  EXPECT_EQ(events.back().payload.value("text", ""), shown[0]);
  EXPECT_EQ(events.back().payload.value("reason", ""), "target-elevated");
}

// A double click on a suggestion, or a click and the spoken number at once: the list is taken
// and cleared in one step, so one of the two picks pastes and the other is told there is none.
TEST_F(SuggestionPopup, TwoPicksOfOneListPasteTheSuggestionOnce) {
  // Set once for all rounds: the automation model keeps the same focused word, so each correction
  // finds it again and opens a new list.
  const auto notepad = notepad_with_word("docteur");
  // Two picks that overlap may fall in either order, so the race is repeated many times to give a
  // bad interleaving a chance to appear.
  constexpr int kRounds = 200;
  std::string expected;
  for (int i = 0; i < kRounds; ++i) {
    const auto shown = correct();
    ASSERT_FALSE(shown.empty());
    // The reply is not awaited yet, so this pick can still be under way when the second one
    // starts. Even rounds add another click, odd rounds a spoken choice from a separate thread.
    auto click = page(popup()).invoke("pick_suggestion", Json{{"index", 0}});
    int picked = 0;
    if (i % 2 == 0) {
      picked += std::holds_alternative<Json>(reply_of(page(popup()).invoke("pick_suggestion", Json{{"index", 0}})));
    } else {
      auto voice = std::async(std::launch::async, [&] { return ws::apply_suggestion_choice(app(), 0).has_value(); });
      picked += voice.get() ? 1 : 0;
    }
    picked += std::holds_alternative<Json>(reply_of(click));
    // Exactly one pick may win, whichever it is: 0 would mean a lost suggestion and 2 a double
    // paste.
    ASSERT_EQ(picked, 1) << "round " << i;
    expected += shown[0];
  }
  // The field collects one suggestion per round, so a pick pasted twice would also show here as
  // extra text.
  EXPECT_EQ(desk().field_text(notepad), expected);
}

// What the live transcription does with a spoken choice or a dictation over the popup.
TEST_F(SuggestionPopup, TheDictationReachesThePopupOfTheApplication) {
  // These effects act on the same list and window as the ws functions, which is why the checks
  // below can mix the two.
  const auto effects = transcription::app_dictation_effects(app());
  EXPECT_FALSE(effects->has_active_suggestions());
  EXPECT_EQ(effects->apply_suggestion_choice(0).error(), "Aucune suggestion active");

  const auto notepad = notepad_with_word("docteur");
  const auto shown = effects->correct_selection();
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_GE(shown->size(), 2u);
  EXPECT_TRUE(*popup().is_visible());
  EXPECT_TRUE(effects->has_active_suggestions());
  ASSERT_TRUE(effects->apply_suggestion_choice(1));
  EXPECT_EQ(desk().field_text(notepad), (*shown)[1]);
  EXPECT_FALSE(effects->has_active_suggestions());

  (void)correct();
  // Closing for a reason of the dictation's own also clears the list, so a number spoken later
  // cannot pick from a popup that is no longer visible.
  effects->close_suggestions_popup(transcription::kPopupReasonOtherApp);
  EXPECT_FALSE(*popup().is_visible());
  EXPECT_FALSE(ws::has_active_suggestions(app()));
}

TEST_F(SuggestionPopup, ThePopupGoesOnTheMonitorOfTheWordAtItsScale) {
  // 144 dpi is 150 % of the usual 96, so the popup's 296 pixels of width become 444 and its height
  // is multiplied by 3/2.
  auto second = desk().add_monitor({.rect = {1920, 0, 3840, 1080}, .work = {1920, 0, 3840, 1040}, .dpi = 144});
  ASSERT_NE(second, desktop::kNoMonitor);
  (void)notepad_with_word("docteur", 3700, 950);
  const auto shown = correct();
  const int h = static_cast<int>((40 * shown.size() + 72) * 3 / 2);
  // From 3700 a width of 444 would reach 4144, past the edge at 3840, so the popup is moved left
  // to 3840 - 444 = 3396. Below the word it would start at 976 and, with a single suggestion, end
  // at 976 + 168 = 1144, beyond the work area's 1040. It goes above instead, ending 6 pixels over
  // the word.
  EXPECT_EQ(*desk().desktop().window_rect(popup_handle()), (desktop::Rect{3840 - 444, 950 - h - 6, 3840, 950 - 6}));
}

TEST_F(SuggestionPopup, NoWordOrNoCandidateIsSaidAndNothingIsShown) {
  // An element without a selection has no word at all, while "999" is a word for which no
  // candidate exists; the two cases have different messages.
  uia_->set_focused(uia::ElementDescription{});
  EXPECT_EQ(error_of(page(*main_).invoke("correct_selection")), "Aucun mot détecté sous le curseur");
  (void)notepad_with_word("999");
  EXPECT_EQ(error_of(page(*main_).invoke("correct_selection")), "Aucune correction pour « 999 »");
  EXPECT_NE(debug_log().find("[WORD-SUGGEST] aucune correction pour « 999 » — popup masqué\n"), std::string::npos);
  EXPECT_FALSE(*popup().is_visible());
}

TEST_F(SuggestionPopup, ALeftPressAnywhereClosesThePopupAfterTheDelay) {
  (void)notepad_with_word("docteur");
  (void)correct();
  ASSERT_TRUE(*popup().is_visible());
  const auto before = clock_->elapsed();
  for (auto button : {desktop::msg::kRButtonDown, desktop::msg::kMButtonDown}) desk().click({50, 50}, button);
  desk().mouse_event(desktop::msg::kMouseWheel, {50, 50});
  // The presses are handled through hooks, so this waits until they have been delivered. Without
  // it, the check that nothing closes could pass too early.
  ASSERT_TRUE(desk().wait_for_hooks(2s));
  // The hook has seen them: a close would already be on its way (the clock jumps over the delay).
  EXPECT_FALSE(eventually([&] { return !*popup().is_visible(); }, 100ms)) << "other buttons and the wheel do not count";

  // Several presses before the popup has closed must lead to a single close, which the count of
  // log lines at the end verifies.
  for (int i = 0; i < 5; ++i) desk().click({50, 50});
  ASSERT_TRUE(desk().wait_for_hooks(2s));
  ASSERT_TRUE(eventually([&] { return !*popup().is_visible(); }));
  // The test does not wait in real time: the clock jumps, and the time it has moved shows that the
  // closer did sleep for the full delay.
  EXPECT_GE(clock_->elapsed() - before, ws::kClickCloseDelay);
  EXPECT_FALSE(ws::has_active_suggestions(app()));
  const std::string line = "[WORD-SUGGEST] fermeture (clic gauche)\n";
  // The popup can be seen hidden a moment before the closer's line is read back.
  ASSERT_TRUE(eventually([&] { return debug_log().find(line) != std::string::npos; })) << debug_log();
  const auto log = debug_log();
  // The second search starts one character past the first match, so finding nothing means that the
  // line occurs once.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "one line for five presses";
}

}  // namespace
}  // namespace tevra::lib::test
