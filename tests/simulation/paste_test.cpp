// The clipboard paste: the waits and strategy of each window class, line breaks, the read-back,
// dialogs, a hung Word and the spacing of Word pastes, on the jumping clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "simulation/paste.hpp"
#include "simulation/paste_target.hpp"
#include "simulation/text_insertion.hpp"
#include "tests/simulation/insertion_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace tevra::simulation {
namespace {

using tevra::testing::eventually;

using namespace testing;
using desktop::Arrival;
using std::chrono::milliseconds;

class PasteTest : public InsertionTest {};

TEST_F(PasteTest, EachWindowClassGetsItsStrategyAndWaits) {
  struct Case {
    std::string class_name;
    PasteTarget target;
    Arrival::Way way;
    // Key times (from the start): Ctrl down, V down, V up, Ctrl up; and the end of the paste.
    std::vector<milliseconds> keys;
    milliseconds end;
  };
  const std::vector<Case> cases = {
      {"OpusApp", PasteTarget::WordLegacy, Arrival::Way::ControlV, {90ms, 200ms, 255ms, 310ms}, 440ms},
      {"_WwG", PasteTarget::WordModern, Arrival::Way::PasteMessage, {}, 48ms},
      // The page's process asks for the clipboard after the browser took the keys: given back later.
      {"Chrome_WidgetWin_1", PasteTarget::Generic, Arrival::Way::ControlV, {30ms, 70ms, 95ms, 120ms},
       180ms + kPageProcessReadGrace},
      {"Notepad", PasteTarget::Generic, Arrival::Way::ControlV, {30ms, 70ms, 95ms, 120ms}, 180ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_name);
    control_ = desktop::make_desktop_model({.processor_count = 16, .now = [this] { return clock_.now(); }});
    state_.last_word_paste_at.reset();
    auto window = open_app(c.class_name);
    EXPECT_EQ(detect_paste_target(cx()), c.target);
    const auto start = clock_.elapsed();
    paste_via_clipboard(cx(), "Tension 12/8.");
    EXPECT_EQ(clock_.elapsed() - start, c.end);
    EXPECT_EQ(control_->arrivals(window), (std::vector<Arrival>{{c.way, "Tension 12/8."}}));
    EXPECT_EQ(control_->field_text(window), "Tension 12/8.");
    std::vector<milliseconds> times;
    for (const auto& s : strokes()) times.push_back(s.at - start);
    EXPECT_EQ(times, c.keys);
    if (!c.keys.empty()) {
      auto s = strokes();
      EXPECT_EQ((std::vector<std::pair<std::uint16_t, bool>>{
                    {s[0].key, s[0].up}, {s[1].key, s[1].up}, {s[2].key, s[2].up}, {s[3].key, s[3].up}}),
                (std::vector<std::pair<std::uint16_t, bool>>{{kCtrl, false}, {kKeyV, false}, {kKeyV, true}, {kCtrl, true}}));
    }
  }
  auto log = debug_log();
  EXPECT_NE(log.find("[COPY-PASTE] paste_strategy=WM_PASTE"), std::string::npos);
  EXPECT_NE(log.find("[COPY-PASTE] paste_strategy=CTRL_V"), std::string::npos);
  EXPECT_NE(log.find("[COPY-PASTE] paste_target=WordLegacy (prêt, strategy=auto)"), std::string::npos);
}

TEST_F(PasteTest, WaitsGrowWithFewProcessorsAndThePenaltyUpToItsCap) {
  struct Case {
    unsigned processors;
    std::uint64_t penalty;
    PasteDelays generic;
  };
  const std::vector<Case> cases = {
      {16, 0, {30ms, 40ms, 25ms, 60ms}},  {9, 0, {30ms, 40ms, 25ms, 60ms}},   {0, 0, {30ms, 40ms, 25ms, 60ms}},
      {8, 0, {48ms, 49ms, 31ms, 78ms}},   {5, 0, {48ms, 49ms, 31ms, 78ms}},   {4, 0, {65ms, 57ms, 36ms, 95ms}},
      {16, 200, {170ms, 110ms, 71ms, 200ms}}, {4, 140, {205ms, 127ms, 82ms, 235ms}},
      {16, 7, {37ms, 43ms, 27ms, 67ms}},
  };
  auto w = open_app("Chrome_WidgetWin_1");
  (void)w;
  for (const auto& c : cases) {
    control_->set_processor_count(c.processors);
    state_.paste_penalty_ms = c.penalty;
    EXPECT_EQ(paste_delays_for(cx(), PasteTarget::Generic), c.generic) << c.processors << " " << c.penalty;
  }
  // The slowest row stays under one second.
  control_->set_processor_count(2);
  state_.paste_penalty_ms = 1000;
  auto legacy = paste_delays_for(cx(), PasteTarget::WordLegacy);
  EXPECT_EQ(legacy.pre, 265ms);
  EXPECT_EQ(legacy.post, 305ms);
}

TEST_F(PasteTest, LineBreaksAloneAreEnterPressesAndLeaveTheClipboardAlone) {
  struct Case {
    std::string text;
    std::size_t enters;
  };
  for (const Case& c : std::vector<Case>{{"\r\n\r\n", 2}, {"\r\r\r", 3}, {"\n", 1}, {"", 0}}) {
    control_->clear_injected_keys();
    control_->put_clipboard_text("avant");
    auto window = open_app("Chrome_WidgetWin_1");
    const auto start = clock_.elapsed();
    paste_via_clipboard(cx(), c.text);
    std::vector<Stroke> expected;
    for (std::size_t i = 0; i < c.enters; ++i) {
      auto t = start + milliseconds(130 * i);
      expected.push_back({kEnter, 0, false, t});
      expected.push_back({kEnter, 0, true, t + 40ms});
    }
    EXPECT_EQ(strokes(), expected) << c.enters;
    EXPECT_EQ(clock_.elapsed() - start, milliseconds(130 * c.enters));
    EXPECT_EQ(control_->clipboard_text(), "avant");
    EXPECT_EQ(control_->field_text(window), std::string(c.enters, '\n'));
  }
}

TEST_F(PasteTest, ManyLineBreaksAloneGoThroughTheClipboardLikeAnyText) {
  // Typed one by one, a million of them would hold up the target lane for a day and a half.
  for (const std::size_t count : {std::size_t{11}, std::size_t{1'000'000}}) {
    control_->clear_injected_keys();
    auto window = open_app("Chrome_WidgetWin_1");
    const auto start = clock_.elapsed();
    paste_via_clipboard(cx(), std::string(count, '\n'));
    EXPECT_LT(clock_.elapsed() - start, 1s) << count;
    std::string crlf;
    for (std::size_t i = 0; i < count; ++i) crlf += "\r\n";
    EXPECT_EQ(control_->arrivals(window), (std::vector<Arrival>{{Arrival::Way::ControlV, crlf}})) << count;
    EXPECT_EQ(control_->clipboard_text(), std::nullopt) << "given back as it was, empty";
  }
}

TEST_F(PasteTest, OtherApplicationsNamesAndTextsAreLoggedOnOneLine) {
  // A title that carries a line break and a forged log line, and a Unicode line separator.
  const std::string forged = "Enregistrer\n[2026-01-01 00:00:00.000] [FORGED] ligne\u2028suite\r";
  auto editor = open_app("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe", "Dossier patient");
  open_app("#32770", "C:\\Apps\\chrome.exe", forged);
  clock_.at(clock_.elapsed() + 400ms, [&] { control_->activate(editor); });
  paste_via_clipboard(cx(), "texte");
  open_app("#32770", "C:\\Apps\\chrome.exe", forged);
  EXPECT_FALSE(has_paste_target(cx()));
  open_app("Shell_TrayWnd", "C:\\Windows\\explorer.exe", forged);
  EXPECT_FALSE(has_paste_target(cx()));

  const std::string log = debug_log();
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  EXPECT_EQ(log.find("\n[2026-01-01 00:00:00.000] [FORGED]"), std::string::npos) << log;
  EXPECT_EQ(log.find("\u2028"), std::string::npos) << log;
  EXPECT_NE(log.find("titre=\"Enregistrer\\n[2026-01-01 00:00:00.000] [FORGED] ligne\\u{2028}suite\\r\""),
            std::string::npos)
      << log;
}

TEST_F(PasteTest, LineFeedsGoOnTheClipboardAsCrLfAndEitherReadBackCounts) {
  auto window = open_app("Chrome_WidgetWin_1");
  paste_via_clipboard(cx(), "Conclusion\nRAS");
  EXPECT_EQ(control_->arrivals(window), (std::vector<Arrival>{{Arrival::Way::ControlV, "Conclusion\r\nRAS"}}));
  EXPECT_EQ(control_->field_text(window), "Conclusion\nRAS");

  // Another application's copy that keeps bare LFs reads back equal.
  control_->alter_next_clipboard_read("Conclusion\nRAS");
  paste_via_clipboard(cx(), "Conclusion\r\nRAS");
  EXPECT_EQ(control_->arrivals(window).size(), 2u);
}

// The clipboard goes back as it was only when it still holds the paste's text: what the physician
// copies meanwhile is theirs, and it is what the next paste gives back.
TEST_F(PasteTest, WhatIsCopiedWhileAPasteRunsStaysOnTheClipboard) {
  auto window = open_app("Chrome_WidgetWin_1");
  control_->put_clipboard_text("ancienne copie");
  clock_.at(clock_.elapsed() + 100ms, [&] { control_->put_clipboard_text("nouvelle copie"); });
  paste_via_clipboard(cx(), "Bonjour");
  paste_via_clipboard(cx(), " docteur");
  EXPECT_EQ(control_->arrivals(window),
            (std::vector<Arrival>{{Arrival::Way::ControlV, "Bonjour"}, {Arrival::Way::ControlV, " docteur"}}));
  EXPECT_EQ(control_->clipboard_text(), "nouvelle copie");
}

TEST_F(PasteTest, AClipboardThatReadsBackOtherwiseIsTypedNotPasted) {
  auto window = open_app("Chrome_WidgetWin_1");
  control_->alter_next_clipboard_read("mot de passe");
  ::testing::internal::CaptureStdout();
  paste_via_clipboard(cx(), "Fièvre\n38,5");
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[PASTE] Clipboard verification failed (expected \"Fièvre\\r\\n38,5\", got \"mot de passe\") →"),
            std::string::npos)
      << out;
  // The user sees the dictated text, typed: no Control+V carried the other application's text.
  EXPECT_EQ(control_->arrivals(window), (std::vector<Arrival>{{Arrival::Way::Typed, "Fièvre\n38,5"}}));
  for (const auto& s : strokes()) EXPECT_NE(s.key, kCtrl);
  EXPECT_EQ(out.find("strategy="), std::string::npos);

  // A clipboard that cannot be read back at all, and one that cannot be set: typed as well.
  control_->refuse_clipboard_opens(1000);
  paste_via_clipboard(cx(), "RAS");
  EXPECT_EQ(control_->field_text(window), "Fièvre\n38,5RAS");
}

TEST_F(PasteTest, AHungWordIsWaitedForAtMostOneAndAHalfSecondsThenTypedIntoAndItsTextLandsWhenItWakes) {
  auto word = open_app("_WwG", "C:\\Office\\WINWORD.EXE");
  control_->set_hung(word, true);
  const auto start = clock_.elapsed();
  paste_via_clipboard(cx(), "suite");
  // pre 24 + 1500 of waiting for Word, then typed: no paste message (it would be dropped unread)
  EXPECT_EQ(clock_.elapsed() - start, 1524ms);
  EXPECT_NE(debug_log().find("[PASTE] Word occupé (fenêtre non réactive) — collage envoyé malgré tout"),
            std::string::npos);
  EXPECT_NE(debug_log().find("[COPY-PASTE] Word ne répond toujours pas — texte tapé au lieu du collage"),
            std::string::npos);
  EXPECT_TRUE(control_->messages().empty());
  EXPECT_EQ(control_->field_text(word), "") << "the keys wait in Word's queue";
  control_->set_hung(word, false);
  EXPECT_EQ(control_->field_text(word), "suite");

  // Word answering again after 250 ms: the paste goes on at the next poll, without the line.
  clock_.advance(1s);
  state_.last_word_paste_at.reset();
  std::filesystem::remove(*core::log_folder() / "debug.log");
  control_->set_hung(word, true);
  clock_.at(clock_.elapsed() + 24ms + 250ms, [&] { control_->set_hung(word, false); });
  const auto second = clock_.elapsed();
  paste_via_clipboard(cx(), " et fin");
  EXPECT_EQ(clock_.elapsed() - second, 24ms + 300ms + 24ms);
  EXPECT_EQ(debug_log().find("Word occupé"), std::string::npos);
  EXPECT_EQ(control_->field_text(word), "suite et fin");
}

// A paste message Word does not answer within its limit: Word may have taken it and still be
// pasting, so nothing is sent on top of it.
TEST_F(PasteTest, APasteMessageWordAnswersPastItsLimitIsLoggedAndNotRepeated) {
  auto word = open_app("_WwG", "C:\\Office\\WINWORD.EXE");
  // Responsive at the check, frozen during the spacing after the last Word paste (300 ms ago).
  state_.last_word_paste_at = clock_.now() - 300ms;
  clock_.at(clock_.elapsed() + 100ms, [&] { control_->set_hung(word, true); });
  const auto start = clock_.elapsed();
  paste_via_clipboard(cx(), "suite");
  EXPECT_EQ(clock_.elapsed() - start, 24ms + 476ms + 2000ms + 24ms + kPasteHandledLimit);
  EXPECT_NE(debug_log().find("[COPY-PASTE] WM_PASTE sans réponse de Word en 2000 ms"), std::string::npos);
  EXPECT_TRUE(control_->injected_keys().empty()) << "no keystroke on top of the message";
  EXPECT_EQ(control_->clipboard_text(), "suite") << "left to the paste Word may still make";
}

TEST_F(PasteTest, TwoWordPastesAreKeptEightHundredMillisecondsApart) {
  space_word_pastes(cx());
  clock_.advance(300ms);
  const auto before = clock_.elapsed();
  space_word_pastes(cx());
  EXPECT_EQ(clock_.elapsed() - before, 500ms);
  clock_.advance(800ms);
  const auto later = clock_.elapsed();
  space_word_pastes(cx());
  EXPECT_EQ(clock_.elapsed(), later);
}

TEST_F(PasteTest, ADialogInFrontHoldsThePasteUntilItClosesOrThreeSecondsPass) {
  auto editor = open_app("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe", "Dossier patient");
  auto dialog = open_app("#32770", "C:\\Apps\\chrome.exe", "Enregistrer sous");
  // Closes 400 ms after the paste started: seen at the third poll (30 + 450 ms).
  clock_.at(clock_.elapsed() + 400ms, [&] { control_->activate(editor); });
  const auto start = clock_.elapsed();
  paste_via_clipboard(cx(), "texte");
  // pre, polls, keystroke, post, and the browser's page reading the clipboard
  EXPECT_EQ(clock_.elapsed() - start, 30ms + 450ms + 90ms + 60ms + kPageProcessReadGrace);
  auto log = debug_log();
  EXPECT_NE(log.find("[COPY-PASTE] dialogue au premier plan (classe=#32770 titre=\"Enregistrer sous\" exe=\"chrome.exe\", "
                     "motif=\"<aucun texte lisible>\") — collage retenu 3000 ms"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[COPY-PASTE] dialogue fermé — collage repris"), std::string::npos);
  EXPECT_EQ(control_->field_text(editor), "texte");

  // A dialog that stays: the paste is sent to it after 3 s all the same.
  control_->activate(dialog);
  const auto second = clock_.elapsed();
  paste_via_clipboard(cx(), "encore");
  EXPECT_EQ(clock_.elapsed() - second, 30ms + 3000ms + 90ms + 60ms);
  EXPECT_NE(debug_log().find("[COPY-PASTE] dialogue toujours ouvert — collage envoyé malgré tout"), std::string::npos);
  EXPECT_EQ(control_->field_text(dialog), "encore");
}

TEST_F(PasteTest, TheWaitsFollowTheFirstDecisionAndTheStrategyTheSecond) {
  open_app("Chrome_WidgetWin_1");
  desktop::WindowHandle word{};
  {
    desktop::ForeignWindowSpec described{.pid = 9100, .image_path = "C:\\Office\\WINWORD.EXE", .class_name = "_WwG"};
    word = *control_->create_foreign_window(described);
    control_->make_text_field(word);
  }
  clock_.at(clock_.elapsed() + 10ms, [&] { control_->activate(word); });
  const auto start = clock_.elapsed();
  ::testing::internal::CaptureStdout();
  paste_via_clipboard(cx(), "x");
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[PASTE] target=WordModern strategy=auto"), std::string::npos);
  EXPECT_NE(out.find("[PASTE] strategy=WM_PASTE"), std::string::npos);
  // Generic pre and post waits (30 + 60), Word's strategy.
  EXPECT_EQ(clock_.elapsed() - start, 90ms);
  EXPECT_EQ(control_->arrivals(word), (std::vector<Arrival>{{Arrival::Way::PasteMessage, "x"}}));
}

// The physician still holds a shortcut's keys (Control+Alt, Alt, Shift, Windows) when a piece
// lands: the paste waits for them within its limit; keys held past it would turn Control+V into
// another command, so nothing is sent and the piece comes back refused.
TEST_F(PasteTest, KeysThePhysicianHoldsAreWaitedForAndAPieceTheyWouldChangeIsNotSent) {
  struct Case {
    std::vector<desktop::VirtualKey> held;
    std::optional<milliseconds> let_go;  // after the paste's start; never when unset
  };
  const desktop::VirtualKey windows_key{0x5B};
  const std::vector<Case> cases = {
      {{desktop::vk::kControl, desktop::vk::kMenu}, 400ms}, {{desktop::vk::kMenu}, 1900ms},
      {{desktop::vk::kShift}, std::nullopt},                {{windows_key}, std::nullopt},
      {{desktop::vk::kControl, desktop::vk::kMenu}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.held.size() * 100 + static_cast<int>(c.held[0])));
    control_ = desktop::make_desktop_model({.processor_count = 16, .now = [this] { return clock_.now(); }});
    auto window = open_app("Chrome_WidgetWin_1");
    for (auto key : c.held) control_->hold_key(key, true);
    const auto start = clock_.elapsed();
    if (c.let_go) {
      clock_.at(start + *c.let_go, [&] {
        for (auto key : c.held) control_->hold_key(key, false);
      });
    }
    const auto why = paste_via_clipboard(cx(), "Auscultation normale.");
    if (c.let_go) {
      EXPECT_EQ(why, std::nullopt);
      EXPECT_EQ(control_->arrivals(window), (std::vector<Arrival>{{Arrival::Way::ControlV, "Auscultation normale."}}));
      ASSERT_FALSE(strokes().empty());
      EXPECT_GE(strokes().front().at - start, *c.let_go) << "no key before the physician's are up";
    } else {
      EXPECT_EQ(why, PasteRefusal::keys_held);
      EXPECT_TRUE(control_->arrivals(window).empty());
      EXPECT_TRUE(strokes().empty());
      // The chord of the trigger and a typed text are held to the same rule.
      EXPECT_FALSE(send_paste_chord(cx()));
      control_->set_clipboard_set_fails(true);
      EXPECT_EQ(paste_via_clipboard(cx(), "tapé"), PasteRefusal::keys_held);
      EXPECT_TRUE(strokes().empty());
    }
  }
  EXPECT_NE(debug_log().find("[COPY-PASTE] rien envoyé : touches de modification tenues"), std::string::npos);
}

// A program run as administrator drops this program's Control+V and paste message while both are
// reported sent: the piece is not sent and comes back refused.
TEST_F(PasteTest, APieceForAProgramRunAsAdministratorIsNotSentIntoIt) {
  for (const std::string& class_name : {std::string("Chrome_WidgetWin_1"), std::string("_WwG")}) {
    SCOPED_TRACE(class_name);
    control_->clear_messages();
    auto window = open_app(class_name, "C:\\Dossier\\dossier.exe");
    control_->set_process_elevated(desk().window_process_id(window), true);
    EXPECT_EQ(paste_via_clipboard(cx(), "Allergie à la pénicilline."), PasteRefusal::target_elevated);
    EXPECT_FALSE(send_paste_chord(cx()));
    EXPECT_TRUE(strokes().empty());
    for (const auto& m : control_->messages()) EXPECT_NE(m.message, desktop::msg::kPaste);
    EXPECT_EQ(control_->field_text(window), "");
  }
  // The same program, not elevated, takes the piece.
  auto plain = open_app("Chrome_WidgetWin_1");
  EXPECT_EQ(paste_via_clipboard(cx(), "Allergie à la pénicilline."), std::nullopt);
  EXPECT_EQ(control_->field_text(plain), "Allergie à la pénicilline.");
}

// A locked or disconnected session takes no input. One piece waits for the physician's return
// within its limit, before it touches the clipboard; once it waited in vain, the pieces behind it
// come back at once, until the session is open again.
TEST_F(PasteTest, ALockedSessionIsWaitedForByOnePieceAndThePiecesBehindItComeBackAtOnce) {
  auto window = open_app("Chrome_WidgetWin_1");
  control_->set_session_locked(true);
  clock_.at(clock_.elapsed() + 5s, [&] { control_->set_session_locked(false); });
  auto start = clock_.elapsed();
  EXPECT_EQ(paste_via_clipboard(cx(), "Premier."), std::nullopt);
  EXPECT_GE(clock_.elapsed() - start, 5000ms);
  EXPECT_EQ(control_->field_text(window), "Premier.");

  control_->put_clipboard_text("du médecin");
  control_->set_session_locked(true);
  start = clock_.elapsed();
  EXPECT_EQ(paste_via_clipboard(cx(), "Deuxième."), PasteRefusal::session_locked);
  EXPECT_EQ(clock_.elapsed() - start, kSessionReturnLimit);
  start = clock_.elapsed();
  EXPECT_EQ(paste_via_clipboard(cx(), "Troisième."), PasteRefusal::session_locked);
  EXPECT_EQ(paste_via_clipboard(cx(), "\n"), PasteRefusal::session_locked);
  EXPECT_FALSE(send_paste_chord(cx()));
  EXPECT_EQ(clock_.elapsed(), start) << "no second wait while the session stays away";
  EXPECT_EQ(control_->clipboard_text(), "du médecin");

  control_->set_session_locked(false);
  EXPECT_EQ(paste_via_clipboard(cx(), "Quatrième."), std::nullopt);
  EXPECT_EQ(control_->field_text(window), "Premier.Quatrième.");
}

TEST_F(PasteTest, ThePasteChordClicksVWithTheTargetsWaits) {
  auto window = open_app("OpusApp", "C:\\Office\\WINWORD.EXE");
  control_->put_clipboard_text("copié");
  const auto start = clock_.elapsed();
  send_paste_chord(cx());
  auto s = strokes();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (Stroke{kCtrl, 0, false, start + 90ms}));
  EXPECT_EQ(s[1], (Stroke{kKeyV, 0, false, start + 200ms}));
  EXPECT_EQ(s[2], (Stroke{kKeyV, 0, true, start + 200ms}));
  EXPECT_EQ(s[3], (Stroke{kCtrl, 0, true, start + 255ms}));
  EXPECT_EQ(clock_.elapsed() - start, 385ms);
  EXPECT_EQ(control_->field_text(window), "copié");
}

TEST_F(PasteTest, PastesFromTwoThreadsArriveWholeAndInTheOrderOfTheLock) {
  auto window = open_app("Chrome_WidgetWin_1");
  std::thread second;
  std::atomic<bool> second_started{false};
  // While the first paste waits before its keystroke, a second one asks for the lock.
  clock_.at(clock_.elapsed() + 10ms, [&] {
    second = std::thread([&] {
      second_started = true;
      copy_paste_text_raw(cx(), "deuxième");
    });
    eventually([&] { return debug_log().find("le suivant attend son tour") != std::string::npos; });
  });
  copy_paste_text_raw(cx(), "premier");
  second.join();
  ASSERT_TRUE(second_started);
  EXPECT_EQ(control_->arrivals(window), (std::vector<Arrival>{{Arrival::Way::ControlV, "premier"},
                                                               {Arrival::Way::ControlV, "deuxième"}}));
  EXPECT_EQ(control_->field_text(window), "premierdeuxième");
  auto log = debug_log();
  EXPECT_NE(log.find("[COPY-PASTE] collage en cours — le suivant attend son tour (ordre préservé)"), std::string::npos);
  EXPECT_NE(log.find("[COPY-PASTE-RAW] copy_paste_text_raw called, len=9"), std::string::npos);
}

}  // namespace
}  // namespace tevra::simulation
