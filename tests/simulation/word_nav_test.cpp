/*
 * Runs the Word calls for formatting, caret position and placeholder search against a model of the
 * desktop and a model of Word, and checks both the resulting document and the list of automation
 * calls the Word model recorded. A WordEnv ties the two models to a manual clock, a thread
 * registry and a counter of calls still in Word, which the calls of one test share. The timing
 * tests start the call on another thread, wait until it is blocked, and only then move the clock,
 * so that a limit passes without a real wait. Worker threads use the model, so whatever a test
 * blocks in Word has to be let go before the fixture is destroyed.
 */
#include "platform/word/control.hpp"

#include "simulation/word_nav.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/logs.hpp"
#include "platform/desktop/control.hpp"
#include "runtime/manual_clock.hpp"
#include "tests/simulation/insertion_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tevra;
using namespace tevra::simulation;
namespace desktop = tevra::platform::desktop;
namespace word = tevra::platform::word;

class WordNav : public ::testing::Test {
 protected:
  // Starts with a window of class "OpusApp" in front, which the calls accept as Word. The
  // assertions sit in in_front() because gtest's fatal assertions need a function returning void
  // and cannot be used in a constructor.
  WordNav()
      : desktop_(desktop::make_desktop_model()),
        word_(word::make_word_model()),
        log_env_("LOCALAPPDATA", logs_.path().string()) {
    in_front("OpusApp");
  }

  ~WordNav() override {
    // Workers may outlive their call: the model must not go before them.
    word_->set_unresponsive(false);
    // Runs after the model is responsive again, since a worker blocked in Word could not end. The
    // real clock is used because nothing advances clock_ during the teardown.
    EXPECT_TRUE(threads_.join_all(runtime::real_clock()).empty());
    EXPECT_TRUE(word_->wait_for_all_released(5s));
  }

  // A new WordEnv for each call, but around the same clock, registry and counter: a call given up
  // earlier still counts against the next one.
  WordEnv env() { return {desktop_->desktop(), word_->automation(), clock_, threads_, nullptr, &calls_in_word_}; }

  // Activates a new window, so the last call decides what is in front. The process and the image
  // path stay those of Word whatever the class name, so a test with another class shows that the
  // class name decides.
  void in_front(std::string class_name) {
    desktop::ForeignWindowSpec described;
    described.pid = 5100;
    described.image_path = "C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE";
    described.class_name = std::move(class_name);
    described.title = "Lettre.docx - Word";
    described.rect = {100, 100, 900, 700};
    auto window = desktop_->create_foreign_window(described);
    ASSERT_TRUE(window);
    ASSERT_TRUE(desktop_->activate(*window));
  }

  // Selects the nth occurrence (from 0) of `text` in the document.
  void select(const std::string& text, int nth = 0) {
    // Positions are counted in characters, not in UTF-8 bytes, so an accented letter before the
    // match moves it by one and not by two.
    const std::u32string doc = to_u32(word_->document());
    const std::u32string needle = to_u32(text);
    std::size_t at = doc.find(needle);
    for (int i = 0; i < nth; ++i) at = doc.find(needle, at + 1);
    ASSERT_NE(at, std::u32string::npos) << text;
    // The end is exclusive: "patient" in "Le patient va bien." gives {3, 10}.
    word_->set_selection({at, at + needle.size()});
  }

  // Decodes UTF-8 to one element per code point. The lead byte gives the length n and the top
  // bits, and each further byte adds six bits: "é" is C3 A9, so n is 2, C3 & 1F is 3, and (3 << 6)
  // | 29 gives E9. The input has to be complete, valid UTF-8, as the continuation bytes are taken
  // unchecked.
  static std::u32string to_u32(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      out.push_back(cp);
      i += n;
    }
    return out;
  }

  std::string debug_log() { return tevra::testing::read_debug_log(); }

  std::unique_ptr<desktop::DesktopControl> desktop_;
  std::unique_ptr<word::WordControl> word_;
  // Stands still until a test advances it, so a slow machine cannot make a call reach its limit by
  // accident.
  runtime::ManualClock clock_;
  // Has to stay declared before log_env_, which is built from this directory's path.
  tevra::testing::TempDir logs_;
  tevra::testing::ScopedEnv log_env_;
  // Declared after the models and the clock, so it is destroyed before them.
  runtime::ThreadRegistry threads_;
  // Shared with the calls by pointer. It outlasts a single call, which is how calls that were
  // given up but are still in Word can be counted.
  std::atomic<std::size_t> calls_in_word_{0};
};

// The format of text with no style set, which a second toggle and a reset must both bring back.
const word::CharFormat kPlain{};

TEST_F(WordNav, TogglesEachStyleOfTheSelectionAndTwiceRestoresIt) {
  word_->set_document("Le patient va bien.");
  select("patient");
  const struct {
    WordFontStyle style;
    word::CharFormat on;
  } cases[] = {
      {WordFontStyle::Bold, {.bold = true}},
      {WordFontStyle::Italic, {.italic = true}},
      {WordFontStyle::Underline, {.underline = 1}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(word_toggle_font_style(env(), c.style));
    // Position 3 is the "p" of "patient", and 2 is the space just before it. The whole format is
    // compared, so a toggle that also touched another style would fail here.
    EXPECT_EQ(word_->format_at(3), c.on);
    EXPECT_EQ(word_->format_at(2), kPlain) << "outside the selection";
    ASSERT_TRUE(word_toggle_font_style(env(), c.style));
    EXPECT_EQ(word_->format_at(3), kPlain);
  }
  // Six toggles of four calls each. Both passes write the same value and nothing reads the current
  // style first, so it is Word that decides between on and off.
  EXPECT_EQ(word_->calls(), (std::vector<std::string>{
                                "GetActiveObject(Word.Application)", "Application.Selection", "Selection.Font",
                                "Font.Bold=9999998", "GetActiveObject(Word.Application)", "Application.Selection",
                                "Selection.Font", "Font.Bold=9999998", "GetActiveObject(Word.Application)",
                                "Application.Selection", "Selection.Font", "Font.Italic=9999998",
                                "GetActiveObject(Word.Application)", "Application.Selection", "Selection.Font",
                                "Font.Italic=9999998", "GetActiveObject(Word.Application)", "Application.Selection",
                                "Selection.Font", "Font.Underline=9999998", "GetActiveObject(Word.Application)",
                                "Application.Selection", "Selection.Font", "Font.Underline=9999998"}));
  EXPECT_EQ(word_->live_objects(), 0u) << "every object is released before the answer";
}

TEST_F(WordNav, ResetClearsFormattingInOrderAndAppliesNormal) {
  word_->set_document("Titre souligné");
  // 14 counts characters. The string is 15 bytes long, because "é" takes two.
  word_->set_format(0, 14, {.bold = true, .italic = true, .underline = 1, .style = "Titre 1"});
  select("Titre souligné");
  ASSERT_TRUE(word_reset_formatting(env()));
  // The comparison includes the style name, so "Titre 1" must be gone as well as the three font
  // styles.
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(word_->format_at(i), kPlain) << i;
  // The selection is fetched once, but its font is fetched again before each of the three writes.
  // The style comes last, after the direct formatting has been cleared.
  EXPECT_EQ(word_->calls(),
            (std::vector<std::string>{"GetActiveObject(Word.Application)", "Application.Selection",
                                      "Selection.ClearFormatting()", "Selection.Font", "Font.Bold=false",
                                      "Selection.Font", "Font.Italic=false", "Selection.Font", "Font.Underline=0",
                                      "Selection.Style=-1"}));
}

TEST_F(WordNav, ResetStopsAtAFailedClearFormatting) {
  word_->set_document("Protégé");
  word_->set_format(0, 7, {.bold = true});
  select("Protégé");
  const std::string protected_text = word::error_text("Cette méthode n'est pas disponible : document protégé.", 0x800A11FD);
  word_->fail_member("Selection.ClearFormatting", protected_text);
  // The text of a failed method call comes back unchanged, without the prefix that a failed object
  // read gets.
  EXPECT_EQ(word_reset_formatting(env()).error(), protected_text);
  EXPECT_TRUE(word_->format_at(0).bold);
  EXPECT_EQ(word_->calls().back(), "Selection.ClearFormatting()") << "no font member nor style written";
}

TEST_F(WordNav, TheFirstColumnOfALineIsTheLineStart) {
  word_->set_document("Bonjour\rMadame");
  const struct {
    std::size_t caret;
    bool line_start;
  } cases[] = {{0, true}, {3, false}, {7, false}, {8, true}, {10, false}, {14, false}};
  // The document is 14 characters long with the paragraph mark at 7. Caret 7 is therefore still
  // the end of the first line, 8 is the start of the second, and 14 is the end of the document.
  for (const auto& c : cases) {
    word_->set_selection({c.caret, c.caret});
    EXPECT_EQ(word_caret_column_is_zero(env()), c.line_start) << c.caret;
  }
  EXPECT_EQ(word_->calls().back(), "Selection.Information(9)");

  // Both 0 and 1 count as the line start, while -1 does not. Text holding a number is converted,
  // so "1" is accepted; "x" and an empty variant cannot be, and give false.
  const struct {
    word::Variant answer;
    bool line_start;
  } answers[] = {{std::int32_t{0}, true}, {std::int32_t{1}, true}, {std::int32_t{2}, false},
                 {std::int32_t{-1}, false}, {"1", true}, {"x", false}, {word::Variant(), false}};
  for (const auto& a : answers) {
    word_->override_information(a.answer);
    EXPECT_EQ(word_caret_column_is_zero(env()), a.line_start);
  }
  // The forced answer is removed first, so that the failure set next is what the call meets.
  word_->override_information(std::nullopt);
  word_->fail_member("Selection.Information", word::error_text("Erreur", 0x80004005));
  // The answer is a plain bool with no room for an error, so a failed read looks the same as a
  // caret that is not at the line start.
  EXPECT_FALSE(word_caret_column_is_zero(env()));
}

TEST_F(WordNav, FirstPlaceholderIsFoundOnTheDocumentFromTheTopAndOnlyItIsSelected) {
  word_->set_document("Cher [nom],\rle [date] à [lieu].");
  word_->set_selection({29, 29});  // caret at the end of the document
  // The caret stands beyond "[nom]", so finding that one shows that the search starts at the top
  // of the document and not at the caret.
  ASSERT_TRUE(word_select_first_placeholder(env()));
  EXPECT_EQ(word_->selected_text(), "[nom]");
  EXPECT_EQ(word_->find_settings(), (word::FindSettings{.text = "[]", .match_wildcards = false, .forward = true, .wrap = 0}));
  // The search runs on the document's range, so the user's selection does not move until
  // Range.Select() at the very end. The brackets are escaped because they are special characters
  // in Word's wildcard patterns. Once the search has answered, the text and the wildcard switch
  // are reset, before the match is selected.
  EXPECT_EQ(word_->calls(),
            (std::vector<std::string>{"GetActiveObject(Word.Application)", "Application.ActiveDocument",
                                      "Document.Content", "Range.Find", "Find.Text=\\[*\\]",
                                      "Find.MatchWildcards=true", "Find.Forward=true", "Find.Wrap=0",
                                      "Find.Execute(\\[*\\])", "Find.Text=[]", "Find.MatchWildcards=false",
                                      "Range.Select()"}));
}

// Word answering the search late (a busy Word): the jump gives up at its limit, and the caret
// stays at the end of what was just pasted, where the next piece must land, even once Word
// finishes the search.
TEST_F(WordNav, AJumpThatRunsOutOfTimeLeavesTheCaretWhereThePasteLeftIt) {
  word_->set_document("Cher [nom],\rle patient va bien.");
  word_->set_selection({31, 31});
  std::promise<void> reached;
  std::promise<void> answer;
  // The hook keeps its own copy of this future. A plain std::future cannot be copied, hence the
  // shared one.
  auto answered = answer.get_future().share();
  // Tells the test that the search has been entered, then holds it there until the test answers.
  word_->set_member_hook("Find.Execute", [&, answered] {
    reached.set_value();
    answered.wait();
  });
  auto call = std::async(std::launch::async, [&] { return word_select_first_placeholder(env()); });
  ASSERT_EQ(reached.get_future().wait_for(30s), std::future_status::ready);
  // The caller must already be waiting on the clock before it moves; otherwise its limit could be
  // counted from the later time and not be reached.
  ASSERT_TRUE(clock_.wait_for_blocked_threads(1));
  clock_.advance(kWordCallLimit);
  EXPECT_EQ(call.get().error(), kWordTimeoutText);
  answer.set_value();  // Word finds the placeholder now
  // Once the objects are released the worker has done what it was going to do in Word, so the
  // selection read below is final.
  ASSERT_TRUE(word_->wait_for_all_released(30s));
  // Another run of the hook would set `reached` a second time, which throws.
  word_->set_member_hook("Find.Execute", nullptr);
  EXPECT_EQ(word_->selection(), (word::Selection{31, 31}));
  const auto calls = word_->calls();
  // The search itself ended after the limit, but the worker did not go on to select what it had
  // found.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Range.Select()"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Selection.HomeKey(6)"), 0);
}

TEST_F(WordNav, AdjacentPlaceholdersForwardAndBackwardWrapAround) {
  word_->set_document("Cher [nom],\rle [date] à [lieu].");
  const struct {
    std::string selected;
    bool forward;
    std::string expected;
  } cases[] = {
      {"[date]", true, "[lieu]"}, {"[date]", false, "[nom]"}, {"[lieu]", true, "[nom]"},
      {"[nom]", false, "[lieu]"}, {"[nom]", true, "[date]"},  {"le", false, "[nom]"},
  };
  // The start need not be a placeholder: going back from "le" finds "[nom]". Going forward from
  // "[lieu]" or back from "[nom]" passes the end or the start of the document and comes out on the
  // other side.
  for (const auto& c : cases) {
    select(c.selected);
    ASSERT_TRUE(word_select_adjacent_placeholder(env(), c.forward)) << c.selected;
    EXPECT_EQ(word_->selected_text(), c.expected) << c.selected << (c.forward ? " next" : " previous");
  }
  // Forgets the calls made by the loop, so that the indexes below count from the start of this one
  // search.
  word_->clear_calls();
  select("[date]");
  ASSERT_TRUE(word_select_adjacent_placeholder(env(), false));
  const auto calls = word_->calls();
  ASSERT_GE(calls.size(), 8u);
  // The selection is collapsed before the search is set up, because Word searches inside a
  // selection that is not empty and would not look beyond "[date]".
  EXPECT_EQ(calls[2], "Selection.Collapse(1)");
  EXPECT_EQ(calls[6], "Find.Forward=false");
  // Wrapping is switched on here, whereas the search for the first placeholder writes 0.
  EXPECT_EQ(calls[7], "Find.Wrap=1");
}

TEST_F(WordNav, WithoutAPlaceholderNothingIsSelectedAndTheSearchIsReset) {
  word_->set_document("Aucun champ ici.");
  select("champ");
  EXPECT_EQ(word_select_first_placeholder(env()).error(), kNoPlaceholderText);
  EXPECT_EQ(word_->selected_text(), "champ") << "the selection stays where it was";
  EXPECT_EQ(word_select_adjacent_placeholder(env(), true).error(), kNoPlaceholderText);
  // A search that ran and found nothing still resets its settings. The next test shows that one
  // which failed does not.
  EXPECT_EQ(word_->find_settings().text, "[]");
  EXPECT_FALSE(word_->find_settings().match_wildcards);
}

TEST_F(WordNav, AFailedSearchLeavesItsSettingsInPlace) {
  word_->set_document("[a]");
  const std::string failure = word::error_text("Erreur de recherche", 0x800A1066);
  word_->fail_member("Find.Execute", failure);
  EXPECT_EQ(word_select_first_placeholder(env()).error(), failure);
  // The reset comes after Find.Execute has answered, so an error there ends the call with the
  // pattern and the wildcards still set.
  EXPECT_EQ(word_->find_settings(), (word::FindSettings{.text = "\\[*\\]", .match_wildcards = true, .forward = true, .wrap = 0}));
}

TEST_F(WordNav, FailuresOfTheObjectReadsCarryTheirPrefix) {
  word_->set_document("[a] texte");
  const std::string failure = word::error_text("Le serveur a généré une exception.", 0x80010105);
  // One row per object read. The three flags say which calls go through that member, and so must
  // report its failure under the prefix. Selection.Find and Range.Find are different members with
  // the same prefix.
  const struct {
    std::string member;
    std::string prefix;
    bool formatting;  // the member is read by the formatting calls
    bool adjacent;    // by the adjacent-placeholder search
    bool first;       // by the first-placeholder search
  } cases[] = {{"Application.Selection", "Selection : ", true, true, false},
               {"Selection.Font", "Font : ", true, false, false},
               {"Selection.Find", "Find : ", false, true, false},
               {"Application.ActiveDocument", "ActiveDocument : ", false, false, true},
               {"Document.Content", "Content : ", false, false, true},
               {"Range.Find", "Find : ", false, false, true}};
  for (const auto& c : cases) {
    word_->fail_member(c.member, failure);
    const std::string expected = c.prefix + failure;
    if (c.formatting) {
      EXPECT_EQ(word_toggle_font_style(env(), WordFontStyle::Italic).error(), expected);
      // For Selection.Font the reset fails after ClearFormatting has already run, since the font
      // is read after it.
      EXPECT_EQ(word_reset_formatting(env()).error(), expected);
    }
    if (c.adjacent) {
      EXPECT_EQ(word_select_adjacent_placeholder(env(), true).error(), expected);
    }
    if (c.first) {
      EXPECT_EQ(word_select_first_placeholder(env()).error(), expected);
    } else {
      // The failure is still set here, so a success shows that the first-placeholder search does
      // not read this member.
      EXPECT_TRUE(word_select_first_placeholder(env())) << c.member;
    }
    // Removes the failure, so that the next row tests its own member alone.
    word_->fail_member(c.member, std::nullopt);
  }
  word_->fail_member("Font.Bold", failure);
  EXPECT_EQ(word_toggle_font_style(env(), WordFontStyle::Bold).error(), failure) << "a write has no prefix";
}

TEST_F(WordNav, NoWordInFrontOrNoneRunningEndsBeforeAnyAutomation) {
  word_->set_document("[a]");
  in_front("Notepad");
  EXPECT_FALSE(word_caret_column_is_zero(env()));
  EXPECT_EQ(word_toggle_font_style(env(), WordFontStyle::Bold).error(), kNotWordText);
  EXPECT_EQ(word_reset_formatting(env()).error(), kNotWordText);
  EXPECT_EQ(word_select_first_placeholder(env()).error(), kNotWordText);
  EXPECT_EQ(word_select_adjacent_placeholder(env(), false).error(), kNotWordText);
  // The refusal comes from the window in front alone: nothing was asked of Word and no thread was
  // prepared for automation.
  EXPECT_TRUE(word_->calls().empty());
  EXPECT_EQ(word_->prepared_threads(), 0u);

  in_front("Afx_WwG_Pane");  // the fragment anywhere in the class name counts
  EXPECT_TRUE(word_select_first_placeholder(env()));
  // A Word window is still in front, but there is no running instance to attach to. That gives a
  // different text from the one for a foreign window.
  word_->set_running(false);
  EXPECT_EQ(word_select_first_placeholder(env()).error(), kNoWordText);
  EXPECT_EQ(word_toggle_font_style(env(), WordFontStyle::Bold).error(), kNoWordText);
  EXPECT_FALSE(word_caret_column_is_zero(env()));
}

TEST_F(WordNav, ACallThatOutlivesTheLimitAnswersTheTimeoutAndItsLateEffectIsDropped) {
  word_->set_document("Le patient va bien.");
  select("patient");
  word_->set_unresponsive(true);  // a modal dialog is open in Word
  auto call = std::async(std::launch::async, [&] { return word_toggle_font_style(env(), WordFontStyle::Bold); });
  ASSERT_TRUE(word_->wait_for_blocked_calls(1, 5s));
  // Two threads are involved: the worker is stuck in Word, and the caller waits for it on the
  // clock. Both must be in place before time moves.
  ASSERT_TRUE(clock_.wait_for_blocked_threads(1));
  // The limit is walked in two steps to pin it down: one millisecond short must not end the wait,
  // and the last one must.
  clock_.advance(kWordCallLimit - 1ms);
  EXPECT_EQ(call.wait_for(50ms), std::future_status::timeout) << "still waiting within the limit";
  clock_.advance(1ms);
  EXPECT_EQ(call.get().error(), kWordTimeoutText);
  EXPECT_NE(debug_log().find(std::string(kWordTimeoutLogLine) + "\n"), std::string::npos) << debug_log();

  word_->set_unresponsive(false);  // the dialog closes: the call in flight completes, nothing after it
  ASSERT_TRUE(word_->wait_for_all_released(5s));
  EXPECT_FALSE(word_->format_at(3).bold);
  // The worker was in its first call when the limit passed. It finishes that one and stops before
  // Application.Selection, so the bold is not applied late.
  EXPECT_EQ(word_->calls(), (std::vector<std::string>{"GetActiveObject(Word.Application)"}));

  word_->set_unresponsive(true);
  auto column = std::async(std::launch::async, [&] { return word_caret_column_is_zero(env()); });
  ASSERT_TRUE(word_->wait_for_blocked_calls(1, 5s));
  ASSERT_TRUE(clock_.wait_for_blocked_threads(1));
  clock_.advance(kWordCallLimit);
  // For the caret question a timeout is also plain false, as any other failure is.
  EXPECT_FALSE(column.get());
}

// A call given up at the limit leaves its thread in Word; the teardown waits for that thread to
// end (here when the dialog closes) before it returns, so the thread never outlives Word.
TEST_F(WordNav, TheTeardownWaitsForACallThreadStillInWord) {
  word_->set_document("Le patient va bien.");
  select("patient");
  word_->set_unresponsive(true);
  auto call = std::async(std::launch::async, [&] { return word_toggle_font_style(env(), WordFontStyle::Bold); });
  ASSERT_TRUE(word_->wait_for_blocked_calls(1, 5s));
  ASSERT_TRUE(clock_.wait_for_blocked_threads(1));
  clock_.advance(kWordCallLimit);
  ASSERT_EQ(call.get().error(), kWordTimeoutText);
  EXPECT_EQ(threads_.running(), 1u) << "the worker is still in Word";

  // Joins on the manual clock, which nobody advances from here on. The teardown can therefore end
  // because the worker ended, not because a limit passed.
  auto teardown = std::async(std::launch::async, [&] { return threads_.join_all(clock_); });
  ASSERT_TRUE(clock_.wait_for_blocked_threads(1)) << "the teardown waits on the clock";
  word_->set_unresponsive(false);  // the dialog closes
  EXPECT_TRUE(teardown.get().empty());
  EXPECT_EQ(threads_.running(), 0u);
  // A limit of zero leaves no time to catch up: the objects must already have been released when
  // join_all returned.
  EXPECT_TRUE(word_->wait_for_all_released(0s)) << "the worker had let Word go when the teardown returned";
}

TEST_F(WordNav, AnAnswerWithinTheLimitIsTaken) {
  word_->set_document("[a] [b]");
  word_->set_unresponsive(true);
  auto call = std::async(std::launch::async, [&] { return word_select_first_placeholder(env()); });
  ASSERT_TRUE(word_->wait_for_blocked_calls(1, 5s));
  ASSERT_TRUE(clock_.wait_for_blocked_threads(1));
  clock_.advance(kWordCallLimit - 1ms);
  // The clock stands one millisecond before the limit and does not move again, so the call has to
  // end by Word's answer.
  word_->set_unresponsive(false);
  EXPECT_TRUE(call.get());
  EXPECT_EQ(word_->selected_text(), "[a]");
  EXPECT_EQ(debug_log().find(std::string(kWordTimeoutLogLine)), std::string::npos);
}

// Word answers the acting call (the toggle, the jump's search) only after the limit: the caller
// waits one more limit, then answers as done, so that it sends no keystroke of its own and the
// document changes once, by Word.
TEST_F(WordNav, AnActingCallWordAnswersLateIsDoneOnceByWord) {
  struct Case {
    std::string member;
    std::function<Result<void>(const WordEnv&)> call;
    // Checks the effect in the document. A second toggle would turn the bold off again, so finding
    // it on also shows that it was not applied twice.
    std::function<bool(word::WordControl&)> landed_once;
  };
  // The adjacent search works on the selection itself, so a late Find.Execute still moves it and
  // can be reported as done. The first-placeholder search needs a further Range.Select(), and
  // answers a late search with the timeout.
  const Case cases[] = {
      {"Font.Bold", [](const WordEnv& e) { return word_toggle_font_style(e, WordFontStyle::Bold); },
       [](word::WordControl& w) { return w.format_at(3).bold; }},
      {"Find.Execute", [](const WordEnv& e) { return word_select_adjacent_placeholder(e, true); },
       [](word::WordControl& w) { return w.selected_text() == "[nom]"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    word_->set_document("Le patient [nom] va bien.");
    select("patient");
    std::promise<void> reached;
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    word_->set_member_hook(c.member, [&, answered] {
      reached.set_value();
      answered.wait();
    });
    // On this clock a wait that Word does not end passes its limit after a real second.
    simulation::testing::JumpClock jump;
    auto call = std::async(std::launch::async, [&] {
      return c.call(WordEnv{desktop_->desktop(), word_->automation(), jump, threads_, nullptr, &calls_in_word_});
    });
    ASSERT_EQ(reached.get_future().wait_for(30s), std::future_status::ready);
    // Word is still held in the hook at this point, so the success is given before the change has
    // landed.
    EXPECT_TRUE(call.get()) << "answered as done: the caller falls back to no keystroke";
    EXPECT_NE(debug_log().find(std::string(kWordLateLogLine)), std::string::npos);
    answer.set_value();  // Word answers now
    ASSERT_TRUE(word_->wait_for_all_released(30s));
    word_->set_member_hook(c.member, nullptr);
    EXPECT_TRUE(c.landed_once(*word_)) << "Word carried the call out";
  }
}

// A Word that does not answer keeps each call's thread: past kWordCallsInWordLimit of them, a
// call is not tried at all (no thread, no wait) until Word lets the earlier ones go.
TEST_F(WordNav, CallsIntoAHungWordKeepABoundedNumberOfThreads) {
  word_->set_document("Le patient va bien.");
  word_->set_unresponsive(true);
  for (std::size_t i = 0; i < kWordCallsInWordLimit; ++i) {
    auto call = std::async(std::launch::async, [&] { return word_caret_column_is_zero(env()); });
    // The callers of the earlier rounds have given up, but their workers have not left Word. So i
    // + 1 calls are blocked there, while a single thread waits on the clock.
    ASSERT_TRUE(word_->wait_for_blocked_calls(i + 1, 5s));
    ASSERT_TRUE(clock_.wait_for_blocked_threads(1));
    clock_.advance(kWordCallLimit);
    EXPECT_FALSE(call.get());
  }
  EXPECT_EQ(threads_.running(), kWordCallsInWordLimit);
  // Called from the test's own thread, where nobody could advance the clock. If the call waited at
  // all, the test would hang here.
  EXPECT_EQ(word_toggle_font_style(env(), WordFontStyle::Bold).error(), kWordTimeoutText) << "answered at once";
  EXPECT_EQ(threads_.running(), kWordCallsInWordLimit) << "no further thread";
  EXPECT_NE(debug_log().find(std::string(kWordHungLogLine)), std::string::npos);

  word_->set_unresponsive(false);  // the dialog closes: the threads end, Word is asked again
  ASSERT_TRUE(word_->wait_for_all_released(5s));
  // The counter may drop slightly after the last object is released, so it is polled before the
  // next call relies on it.
  ASSERT_TRUE(tevra::testing::eventually([&] { return calls_in_word_.load() == 0; }));
  EXPECT_TRUE(word_toggle_font_style(env(), WordFontStyle::Bold));
}

}  // namespace
