// Dictated pieces one after another: joining, capitals, the stray "v", duplicates, the penalty,
// the placeholder jump and the transcript gathering of write_input.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "simulation/paste.hpp"
#include "simulation/text_insertion.hpp"
#include "simulation/target_lane.hpp"
#include "tests/simulation/insertion_fixture.hpp"

namespace tevra::simulation {
namespace {

using namespace testing;
using desktop::Arrival;
using std::chrono::milliseconds;

class TextInsertionTest : public InsertionTest {
 protected:
  // What the field received from the last paste.
  std::string last_arrival(desktop::WindowHandle w) {
    // The marker separates a field that received nothing from one that received an empty text.
    auto a = control_->arrivals(w);
    return a.empty() ? std::string("<rien>") : a.back().text;
  }
};

TEST_F(TextInsertionTest, PiecesAreJoinedAndCapitalisedAfterTheirPredecessor) {
  struct Case {
    std::string previous;
    // Counted from the end of the first paste, which itself moves the clock by 180 ms. The age
    // that decides on joining is therefore 180 ms larger than the gap.
    milliseconds gap;
    std::string input;
    std::string pasted;
  };
  // A recent predecessor without a trailing blank gets a space in front of the next piece, and one
  // that ends a sentence also gives it a capital. No space is added if the predecessor ends in a
  // blank or a line break, or if the piece starts with a blank or with a mark like the comma. At
  // 59.18 s the pieces are still joined, at 70.18 s they no longer are.
  const std::vector<Case> cases = {
      {"Le patient est stable.", 1000ms, "il rentre", " Il rentre"},
      {"Vraiment ?", 1000ms, "  oui", "  Oui"},
      {"Fin!", 1000ms, "élément", " Élément"},
      {"Le patient", 10'000ms, "est stable", " est stable"},
      {"Le patient", 59'000ms, "est stable", " est stable"},  // 59.18 s after the start of the first
      {"Le patient", 70'000ms, "est stable", "est stable"},
      {"Le patient ", 1000ms, "est", "est"},
      {"ligne\n", 1000ms, "suite", "suite"},
      {"Bonjour", 1000ms, ", merci", ", merci"},
      {"Bonjour", 1000ms, "» fin", "» fin"},
      {"Bonjour", 1000ms, "… voilà", "… voilà"},
      {"Bonjour", 1000ms, "\u00a0docteur", "\u00a0docteur"},
  };
  auto w = open_app("Chrome_WidgetWin_1");
  for (const auto& c : cases) {
    // Forgets the predecessor of the former case, which would otherwise be joined to the first
    // paste of this one.
    state_.last_paste = {};
    copy_paste_text(cx(), c.previous);
    clock_.advance(c.gap);
    copy_paste_text(cx(), c.input);
    EXPECT_EQ(last_arrival(w), c.pasted) << c.previous << " / " << c.input;
  }
  // Comes from the pair "Le patient" and "est stable": no closing punctuation, no blank, recent,
  // hence the added space.
  EXPECT_NE(debug_log().find("[COPY-PASTE] raccord : prev_punct=false prev_blanc=false prev_recent=true raccord_actif=true "
                             "espace_ajoute=true final=\" est stable\""),
            std::string::npos);
  EXPECT_NE(debug_log().find("[COPY-PASTE] premier plan : classe=\"Chrome_WidgetWin_1\" titre=\"Document\" exe=\"app.exe\" "
                             "dialogue=non"),
            std::string::npos);
}

TEST_F(TextInsertionTest, DictatedTextAndWindowNamesAreLoggedOnOneLine) {
  open_app("Chrome_WidgetWin_1", "C:\\Apps\\app.exe", "Dossier\n[2026-01-01 00:00:00.000] [FORGED] titre");
  // The line break and the separator U+2028 must come out as visible escapes. Raw, they would
  // start a new line in the log, and the rest of the dictation would read like an entry with its
  // own time stamp.
  copy_paste_text(cx(), "dicté\n[2026-01-01 00:00:00.000] [FORGED] texte\u2028fin");
  const std::string log = debug_log();
  EXPECT_EQ(log.find("\n[2026-01-01 00:00:00.000] [FORGED]"), std::string::npos) << log;
  EXPECT_EQ(log.find("\u2028"), std::string::npos) << log;
  EXPECT_NE(log.find("preview=\"dicté\\n[2026-01-01 00:00:00.000] [FORGED] texte\\u{2028}fin\""), std::string::npos) << log;
  EXPECT_NE(log.find("titre=\"Dossier\\n[2026-01-01 00:00:00.000] [FORGED] titre\""), std::string::npos) << log;
}

TEST_F(TextInsertionTest, AWordLineStartIsCapitalisedWhenNoJoiningApplies) {
  auto word = open_app("OpusApp", "C:\\Office\\WINWORD.EXE", "Lettre.docx - Word");
  word_->set_document("Objet\r");
  // "Objet" and its paragraph mark take positions 0 to 5, so 6 is the first position after the
  // mark.
  word_->set_selection({6, 6});  // start of the second line
  // The two leading blanks are dropped here, whereas a piece joined to a predecessor keeps its
  // own, as "  oui" does in the test above.
  copy_paste_text(cx(), "  le patient");
  EXPECT_EQ(last_arrival(word), "Le patient");
  // A recent piece is joined instead, whatever the column.
  clock_.advance(2s);
  copy_paste_text(cx(), "va bien");
  EXPECT_EQ(last_arrival(word), " va bien");
  // Not at the line start: the case is kept.
  clock_.advance(70s);
  // Position 3 is inside "Objet". After 70 s nothing is joined, so neither rule applies and the
  // piece arrives unchanged.
  word_->set_selection({3, 3});
  copy_paste_text(cx(), "suite");
  EXPECT_EQ(last_arrival(word), "suite");
}

TEST_F(TextInsertionTest, AStrayVRepeatsTheLastMeaningfulPieceAndRaisesThePenalty) {
  auto w = open_app("Chrome_WidgetWin_1");
  copy_paste_text(cx(), "Le patient va bien");
  clock_.advance(3s);
  // Cleared because the first paste may have changed it; the step of 15 checked below needs a
  // known start.
  state_.paste_penalty_ms = 0;
  ::testing::internal::CaptureStdout();
  copy_paste_text(cx(), " v ");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[PASTE-FALLBACK] Replacing suspicious 'v' input with last meaningful text"),
            std::string::npos);
  // The replacement goes through the usual joining and gets its space, while the stored piece
  // below is the text without it. Otherwise a second repetition would carry the space along.
  EXPECT_EQ(last_arrival(w), " Le patient va bien");
  EXPECT_EQ(state_.paste_penalty_ms, 15u);
  EXPECT_EQ(state_.last_paste.text, "Le patient va bien");
  EXPECT_NE(debug_log().find("[COPY-PASTE] anomaly registered (used fallback)"), std::string::npos);

  // Nine seconds later, or after one short word, the "v" is the user's.
  clock_.advance(9s);
  copy_paste_text(cx(), "V");
  EXPECT_EQ(last_arrival(w), " V");
  // Without this reset the long sentence or the "V" would be the candidate for repetition instead
  // of the one short word under test.
  state_.last_paste = {};
  copy_paste_text(cx(), "Oui");
  clock_.advance(1s);
  copy_paste_text(cx(), "v");
  EXPECT_EQ(last_arrival(w), " v");

  // Within 100 ms of the text it would repeat, it is a duplicate: dropped, no penalty.
  copy_paste_text(cx(), "Tension normale");
  const auto count = control_->arrivals(w).size();
  const auto penalty = state_.paste_penalty_ms.load();
  // The "v" is first turned into the text it stands for, and that text is then compared with the
  // last paste. At an age of 50 ms it falls under the duplicate rule.
  state_.last_paste.at = clock_.now() - 50ms;  // the paste itself took 180 ms of the clock
  copy_paste_text(cx(), "v");
  EXPECT_EQ(control_->arrivals(w).size(), count);
  EXPECT_EQ(state_.paste_penalty_ms, penalty);
}

TEST_F(TextInsertionTest, ThePenaltyStaysWithinItsBounds) {
  open_app("Chrome_WidgetWin_1");
  copy_paste_text(cx(), "Examen clinique");
  clock_.advance(1s);
  // An anomaly adds 15, so 138 would become 153 and is held at the upper bound of 140.
  state_.paste_penalty_ms = 138;
  copy_paste_text(cx(), "v");
  EXPECT_EQ(state_.paste_penalty_ms, 140u);
  clock_.advance(1s);
  // A success takes off 3. The value is unsigned, so 2 has to stop at 0; a plain subtraction would
  // wrap to a huge delay.
  state_.paste_penalty_ms = 2;
  copy_paste_text(cx(), "normal");
  EXPECT_EQ(state_.paste_penalty_ms, 0u);
  EXPECT_NE(debug_log().find("[COPY-PASTE] success registered in "), std::string::npos);
}

TEST_F(TextInsertionTest, TheSamePieceTwiceWithinAHundredMillisecondsIsPastedOnce) {
  auto w = open_app("Chrome_WidgetWin_1");
  copy_paste_text(cx(), "Bonjour");
  // The count is the evidence in this test: the repeated text is identical, so the content of the
  // last arrival could not show whether it was pasted again.
  const auto after_first = control_->arrivals(w).size();
  // The paste itself took 180 ms of the clock: start the repeat from the first one's start.
  state_.last_paste.at = clock_.now() - 99ms;
  ::testing::internal::CaptureStdout();
  copy_paste_text(cx(), "Bonjour");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[PASTE-DEDUP] Ignored duplicate paste event"), std::string::npos);
  EXPECT_EQ(control_->arrivals(w).size(), after_first);
  EXPECT_NE(debug_log().find("[COPY-PASTE] DEDUP: ignoring duplicate paste event"), std::string::npos);
  // At exactly 100 ms the piece counts as new, while 99 ms above was still a duplicate, so the
  // bound itself is excluded.
  state_.last_paste.at = clock_.now() - 100ms;
  copy_paste_text(cx(), "Bonjour");
  EXPECT_EQ(last_arrival(w), " Bonjour");
}

TEST_F(TextInsertionTest, AnEmptyPieceClearsThePreviousTextAndCountsAsASuccess) {
  auto w = open_app("Chrome_WidgetWin_1");
  copy_paste_text(cx(), "Bonjour");
  state_.paste_penalty_ms = 10;
  // Nothing reaches the field, yet the call still lowers the penalty by one success step, from 10
  // to 7, and replaces the remembered text with an empty one.
  copy_paste_text(cx(), "");
  EXPECT_EQ(control_->arrivals(w).size(), 1u);
  EXPECT_EQ(state_.last_paste.text, "");
  EXPECT_EQ(state_.paste_penalty_ms, 7u);
}

TEST_F(TextInsertionTest, ARawPasteLeavesThePreviousPieceAlone) {
  auto w = open_app("Chrome_WidgetWin_1");
  copy_paste_text(cx(), "Le patient.");
  clock_.advance(1s);
  // The raw paste gets no space and no capital although a recent sentence precedes it. It is not
  // remembered either, so the next piece still joins to "Le patient." and receives both.
  copy_paste_text_raw(cx(), "hypertension");
  EXPECT_EQ(last_arrival(w), "hypertension");
  clock_.advance(1s);
  copy_paste_text(cx(), "il va bien");
  EXPECT_EQ(last_arrival(w), " Il va bien");
}

TEST_F(TextInsertionTest, APlaceholderInThePastedTextIsSelectedInWord) {
  auto word = open_app("OpusApp", "C:\\Office\\WINWORD.EXE", "Lettre.docx - Word");
  word_->set_document("Cher [Nom], voir [date].");
  word_->set_selection({24, 24});
  // The selection is left at 3, before "[Nom]" at positions 5 to 10, so the final selection can
  // only come from the jump.
  word_->set_selection({3, 3});
  copy_paste_text(cx(), "Cher [Nom]");
  EXPECT_EQ(word_->selected_text(), "[Nom]");
  (void)word;

  auto browser = open_app("Chrome_WidgetWin_1");
  const auto start = clock_.elapsed();
  copy_paste_text(cx(), "[a] et [b]");
  // Pins the whole duration on the test clock. The failed jump outside Word is logged, and the
  // text has been pasted all the same.
  EXPECT_EQ(clock_.elapsed() - start, 180ms + kPageProcessReadGrace + 350ms);
  EXPECT_NE(debug_log().find("[GOTO-FIRST-PLACEHOLDER] échec : la fenêtre active n'est pas Word"), std::string::npos);
  // The leading space shows that joining looks at the last piece and its age, not at the window:
  // the predecessor went into Word, this one into the browser.
  EXPECT_EQ(last_arrival(browser), " [a] et [b]");
}

TEST(CapitalizeFirstLetter, UpperCasesTheFirstLetterOnly) {
  // Characters that are not letters are skipped, so "12 mg" becomes "12 Mg", and a text without
  // letters is returned unchanged. "ß" turns into two letters, so the result can differ in length
  // from the input.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  élan", "  Élan"}, {"«oui»", "«Oui»"}, {"12 mg", "12 Mg"}, {"ßa", "SSa"},
      {"123 !", "123 !"},   {"", ""},           {"déjà Fait", "Déjà Fait"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(capitalize_first_letter(in), out) << in;
}

TEST(CollectTranscriptText, GathersTranscriptsUpToTheFirstUnreadableValue) {
  // The input is a run of JSON values with or without blanks between them, not an array. Partial
  // results and messages without a transcript are skipped, and a transcript equal to the one
  // before adds nothing. A value that cannot be read, here one without its type, ends the
  // gathering but keeps what came before: "un" remains, "deux" is lost.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"transcript","message":{"transcript":"Bonjour"}} {"type":"transcript","message":{"transcript":" docteur"}})",
       "Bonjour docteur"},
      {R"(nope {"type":"transcript","message":{"transcript":"x"}})", ""},
      {R"({"type":"transcript","message":{"transcript":"a"}}{"type":"transcript","message":{"transcript":"a"}})", "a"},
      {R"({"type":"partial","message":{"transcript":"p"}}{"type":"transcript","message":{"segment_id":"1"}}{"type":"transcript","message":{"transcript":"ok"}})",
       "ok"},
      {R"({"type":"transcript","message":{"transcript":"un"}} {"message":{}} {"type":"transcript","message":{"transcript":"deux"}})",
       "un"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(collect_transcript_text(in), out) << in;
}

TEST_F(TextInsertionTest, WriteInputPastesIntoAWritableFieldAndHandsTheTextBackOtherwise) {
  auto w = open_app("Chrome_WidgetWin_1");
  platform::uia::ElementDescription edit;
  edit.process_id = 7000;
  // An enabled edit control whose value is not read-only is what makes the field count as
  // writable. The second half of the test changes the last of these properties alone.
  edit.control_type = platform::uia::control_type::kEdit;
  edit.enabled = true;
  edit.value_read_only = false;
  uia_.set_focused(edit);
  const std::string input =
      R"({"type":"transcript","message":{"transcript":"Bonjour"}} {"type":"transcript","message":{"transcript":" docteur"}})";
  std::vector<std::string> missing;
  // The callback is the way out for text that finds no field, so exactly one of the two may
  // happen: an arrival in the window or a call here.
  write_input(cx(), input, [&](const std::string& t) { missing.push_back(t); });
  EXPECT_EQ(last_arrival(w), "Bonjour docteur");
  EXPECT_TRUE(missing.empty());
  EXPECT_NE(debug_log().find("[EDITOR-DETECT] is_input_writeable()=true"), std::string::npos);

  edit.value_read_only = true;
  uia_.set_focused(edit);
  ::testing::internal::CaptureStdout();
  write_input(cx(), input, [&](const std::string& t) { missing.push_back(t); });
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[MISSING-INPUT] emit text: \"Bonjour docteur\""), std::string::npos);
  EXPECT_EQ(missing, std::vector<std::string>{"Bonjour docteur"});
  EXPECT_EQ(control_->arrivals(w).size(), 1u);

  // Without a readable transcript there is no text, so neither a paste nor the callback follows
  // and the count stays at 1.
  write_input(cx(), "pas du JSON", [&](const std::string& t) { missing.push_back(t); });
  EXPECT_EQ(missing.size(), 1u);
}

}  // namespace
}  // namespace tevra::simulation

namespace tevra::simulation {
namespace {

// A paste running on the target lane is waited for by the teardown: here it waits behind a paste
// in progress elsewhere (the test holds the paste lock) and still lands before the teardown
// returns.
TEST_F(TextInsertionTest, TheTeardownWaitsForAPasteStillAtWorkOnTheLane) {
  auto w = open_app("Chrome_WidgetWin_1");
  TargetLane lane(cx());
  // Taken before the post, so the job is sure to block inside copy_paste_text. Being declared
  // after the lane, it is also released first if the test ends early, and the lane's end does not
  // wait for a paste that cannot go on.
  std::unique_lock held(state_.paste_lock);
  std::promise<void> started;
  auto pasted = lane.post("collage", [&](const InsertionContext& cx) {
    // Signalled from inside the job: once the future is ready the job is running, so the teardown
    // has to wait for it and cannot drop it as a queued one.
    started.set_value();
    copy_paste_text(cx, "Le patient va bien.");
  });
  ASSERT_EQ(started.get_future().wait_for(30s), std::future_status::ready) << "the paste is under way";
  // Nothing advances this clock, so the time limit of the join cannot run out while the paste is
  // held back.
  runtime::ManualClock teardown_clock;
  auto teardown = std::async(std::launch::async, [&] { return threads_.join_all(teardown_clock); });
  // Makes sure that the teardown is already waiting before the lock is released; otherwise the
  // paste could finish first and the test would prove nothing.
  ASSERT_TRUE(teardown_clock.wait_for_blocked_threads(1)) << "the teardown waits on its clock";
  held.unlock();
  EXPECT_TRUE(teardown.get().empty());
  EXPECT_TRUE(pasted.wait());
  EXPECT_EQ(last_arrival(w), "Le patient va bien.");
}

}  // namespace
}  // namespace tevra::simulation
