// The voice-command executor, field navigation and correction by voice: each command's keys with
// their pauses on a browser (where every Word road fails and falls back), the Word roads on the
// Word stand-in, and the clipboard borrowed and given back.
#include "simulation/voice_actions.hpp"
#include "vocabulary/debug_text.hpp"

#include <gtest/gtest.h>

#include "simulation/html_paste.hpp"

#include <map>

#include <fmt/format.h>

#include "vocabulary/utf8.hpp"
#include "tests/simulation/insertion_fixture.hpp"

namespace tevra::simulation {
namespace {

using namespace testing;
using desktop::Arrival;

// Records what the executor asks of the phonetic correction.
class RecordingCorrection final : public PhoneticCorrection {
 public:
  // Empty by default, which stands for a correction that found no word to delete. A test sets it
  // to take the first road of "delete_last" and resets it to force the keyboard fallback.
  std::optional<std::string> deleted_word;
  // Starts as an error, so a test that leaves it alone exercises the road where the word goes to
  // the front end. Assigning a vector turns it into a success.
  Result<std::vector<std::string>> correction = std::unexpected<std::string>("Aucun mot détecté sous le curseur");
  int deletes = 0;
  int corrections = 0;
  std::optional<std::string> delete_word_before_caret() override {
    ++deletes;
    return deleted_word;
  }
  Result<std::vector<std::string>> correct_selection() override {
    ++corrections;
    return correction;
  }
};

// Keys missing from the table are cast to a character. That works for letters because their
// Windows virtual-key codes equal the uppercase ASCII codes (0x42 gives "B"). A function key must
// be in the table: F1 is 0x70 and would otherwise print as "p".
std::string key_name(std::uint16_t k) {
  static const std::map<std::uint16_t, std::string> names = {
      {0x11, "Ctrl"}, {0x10, "Shift"}, {0x0D, "Enter"}, {0x1B, "Esc"},  {0x09, "Tab"},   {0x20, "Space"},
      {0x08, "Back"}, {0x24, "Home"},  {0x23, "End"},   {0x21, "PgUp"}, {0x22, "PgDn"},  {0x25, "Left"},
      {0x27, "Right"}, {0x26, "Up"},   {0x28, "Down"},  {0x72, "F3"}};
  if (auto it = names.find(k); it != names.end()) return it->second;
  return std::string(1, static_cast<char>(k));
}

class VoiceActionsTest : public InsertionTest {
 protected:
  // Builds a new context on each call, but its callbacks write to the fixture's members, so the
  // counts add up over a whole test. The flash moves the simulated clock by 1500 ms, so a flash
  // between two keystrokes shows up as "1500" in keys().
  VoiceContext vx() {
    return VoiceContext{cx(), correction_, [this] { ++flashes_; clock_.advance(1500ms); },
                        [this](const std::string& w) { suggested_.push_back(w); }};
  }
  // The keys since the last call: "Ctrl+" down, "Ctrl-" up, "Z" a click (down and up at the same
  // instant), "'text'" typed characters, and the pauses between events in milliseconds.
  std::string keys() {
    std::vector<std::string> out;
    auto all = strokes();
    // Empty at the start of each call, so the pause between the previous call's last key and this
    // call's first one is not reported, nor is any wait after the last key.
    std::optional<std::chrono::milliseconds> last;
    std::string typed;
    auto flush_typed = [&] {
      if (!typed.empty()) out.push_back("'" + typed + "'");
      typed.clear();
    };
    // Starts at the first stroke not yet reported. Pauses, typed text and keys go to `out` in the
    // order they happened.
    for (std::size_t i = seen_; i < all.size(); ++i) {
      const auto& s = all[i];
      // Events at the same instant get no number, so "Shift+ Tab Shift-" means no wait at all
      // between the three. Text typed before a pause is flushed first, to keep it on the right
      // side of the number.
      if (last && s.at > *last) {
        flush_typed();
        out.push_back(std::to_string((s.at - *last).count()));
      }
      last = s.at;
      if (s.unicode) {
        // A typed character arrives as a down and an up event. Appending on both would double each
        // letter.
        if (!s.up) utf8::append(typed, s.unicode);
        continue;
      }
      flush_typed();
      // A click needs the up event to follow immediately, for the same key and at the same time.
      // "Enter+ 30 Enter-" is therefore a held key, and a modifier with another key inside it
      // prints as separate "+" and "-". The size check comes first because the other tests read
      // the next element.
      const bool click = i + 1 < all.size() && !s.up && all[i + 1].up && all[i + 1].key == s.key && all[i + 1].at == s.at;
      if (click) {
        out.push_back(key_name(s.key));
        // Skips the up event already covered by the click. `last` stays correct because both
        // events share one time.
        ++i;
      } else {
        out.push_back(key_name(s.key) + (s.up ? "-" : "+"));
      }
    }
    flush_typed();
    // Marks everything as reported, so the next call covers new strokes only and a test can check
    // one command at a time.
    seen_ = all.size();
    std::string joined;
    for (const auto& t : out) joined += (joined.empty() ? "" : " ") + t;
    return joined;
  }

  RecordingCorrection correction_;
  int flashes_ = 0;
  std::vector<std::string> suggested_;
  // Index into the fixture's full stroke list. A test that empties that list must also set this
  // back to 0, or keys() would start past the end and miss the new strokes.
  std::size_t seen_ = 0;
};

TEST_F(VoiceActionsTest, EachCommandSendsItsKeysWithItsPausesOutsideWord) {
  // Read "Ctrl+ 30 B 30 Ctrl-" as: Ctrl down, 30 ms, B pressed and released at once, 30 ms, Ctrl
  // up. The last two rows expect no keys because no transcript is passed, so there is no target to
  // look for, yet the commands still return true.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"new_paragraph", "Enter+ 30 Enter- 90 Enter+ 30 Enter-"},
      {"new_line", "Enter+ 30 Enter-"},
      {"format_bold", "Ctrl+ 30 B 30 Ctrl-"},
      {"format_italic", "Ctrl+ 30 I 30 Ctrl-"},
      {"format_underline", "Ctrl+ 30 U 30 Ctrl-"},
      {"format_normal", "Ctrl+ 30 Space 30 Ctrl- 60 Ctrl+ Shift+ N Shift- Ctrl-"},
      {"caps_next", "Shift+ F3 Shift-"},
      {"caps_all_next", "Shift+ F3 Shift-"},
      {"caps_lock_on", "Shift+ F3 Shift-"},
      {"lower_next", "Shift+ F3 Shift-"},
      {"lower_lock_off", "Shift+ F3 Shift-"},
      {"caps_selection", "Shift+ F3 Shift-"},
      {"caps_all_selection", "Shift+ F3 Shift- 80 Shift+ F3 Shift-"},
      {"undo", "Ctrl+ 30 Z 30 Ctrl-"},
      {"redo", "Ctrl+ 30 Y 30 Ctrl-"},
      {"correct_all", "Ctrl+ 30 A 30 Ctrl- 150 Ctrl+ 30 C 30 Ctrl-"},
      {"go_back", "Left+ 30 Left-"},
      {"select_all", "Ctrl+ 30 A 30 Ctrl-"},
      {"deselect", "Right+ 30 Right-"},
      {"select_word", "Ctrl+ Left 30 Ctrl- 100 Ctrl+ Shift+ Right 30 Shift- Ctrl-"},
      {"select_next_word", "Ctrl+ Shift+ Right Shift- Ctrl-"},
      {"select_prev_word", "Ctrl+ Shift+ Left Shift- Ctrl-"},
      {"select_sentence", "Home+ 30 Home- 50 Shift+ End Shift-"},
      {"select_next_sentence", "End+ 30 End- 50 Shift+ Down Shift- Shift+ End Shift-"},
      {"select_prev_sentence", "Home+ 30 Home- 50 Shift+ Up Shift- Shift+ Home Shift-"},
      {"select_paragraph", "Ctrl+ Shift+ Up Shift- Ctrl- 50 Ctrl+ Shift+ Down Shift- Ctrl-"},
      {"field_next", "Tab"},
      {"field_prev", "Shift+ Tab Shift-"},
      {"field_start", "Ctrl+ 30 Home 30 Ctrl-"},
      {"field_end", "Ctrl+ 30 End 30 Ctrl-"},
      {"paragraph_start", "Ctrl+ 30 Up 30 Ctrl-"},
      {"paragraph_end", "Ctrl+ 30 Down 30 Ctrl-"},
      {"sentence_start", "Home+ 30 Home-"},
      {"sentence_end", "End+ 30 End-"},
      {"reselect", "F3+ 30 F3-"},
      {"reselect_next", "F3+ 30 F3-"},
      {"reselect_prev", "Shift+ F3 Shift-"},
      {"correct_word", "Ctrl+ 30 C 30 Ctrl-"},
      {"insert_before", ""},
      {"insert_after", ""},
  };
  open_app("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe", "Dossier");
  // All the commands run in the same window. Reading keys() after each one keeps a wrong sequence
  // from spilling into the next comparison.
  for (const auto& [id, expected] : cases) {
    EXPECT_TRUE(execute_vocal_command(vx(), id, std::nullopt)) << id;
    EXPECT_EQ(keys(), expected) << id;
  }
  EXPECT_NE(debug_log().find("[VOCAL-CMD] mise en forme via Word impossible (la fenêtre active n'est pas Word) → raccourci "
                             "clavier"),
            std::string::npos);
  // A missing transcript is logged as empty text after "transcript=".
  EXPECT_NE(debug_log().find("[VOCAL-CMD] exécution : undo (transcript=)"), std::string::npos);
}

// Ids are matched exactly: a capital letter, a trailing space or an empty id is enough to be
// unknown. The call then returns false and prints the id as received.
TEST_F(VoiceActionsTest, IdsOutsideTheTableSendNothing) {
  open_app("Chrome_WidgetWin_1");
  for (std::string id : {"Undo", "undo ", "medical_recommendation", "choose_2", ""}) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(execute_vocal_command(vx(), id, std::nullopt)) << id;
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[VOCAL-CMD] Unknown command_id: " + id + "\n"), std::string::npos);
  }
  EXPECT_EQ(keys(), "");
  // The task flashes the LED after every command, known or not.
  run_vocal_command_task(vx(), "inconnu", "texte");
  run_vocal_command_task(vx(), "undo", "annule");
  EXPECT_EQ(flashes_, 2);
}

TEST_F(VoiceActionsTest, InsertBeforeAndAfterFindTheSpokenTarget) {
  open_app("Chrome_WidgetWin_1");
  ::testing::internal::CaptureStdout();
  // The target is what follows the preposition, with its article kept: "Insérer après la
  // conclusion" searches for "la conclusion". The capital in "Insérer" makes no difference, as the
  // lowercase call below shows.
  EXPECT_TRUE(execute_vocal_command(vx(), "insert_after", "Insérer après la conclusion"));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[INSERT-AFTER] Positioning cursor after: 'la conclusion'"),
            std::string::npos);
  EXPECT_EQ(keys(), "Ctrl+ F Ctrl- 200 'la conclusion' 100 Enter 200 Esc 100 Ctrl+ Right Ctrl-");
  EXPECT_TRUE(execute_vocal_command(vx(), "insert_before", "insérer avant examen"));
  // The search part is the same for both commands. They differ in the last move: Left for
  // "before", Ctrl+Right for "after".
  EXPECT_EQ(keys(), "Ctrl+ F Ctrl- 200 'examen' 100 Enter 200 Esc 100 Left");
  // With nothing after the preposition the command still counts as handled, but opens no search
  // box.
  EXPECT_TRUE(execute_vocal_command(vx(), "insert_before", "insérer avant"));
  EXPECT_EQ(keys(), "");
}

TEST_F(VoiceActionsTest, FormattingGoesThroughWordWhenWordIsInFront) {
  open_app("OpusApp", "C:\\Office\\WINWORD.EXE", "Lettre.docx - Word");
  word_->set_document("Bonjour docteur");
  // Characters 0 to 6, the word "Bonjour"; the end is exclusive. The checks below look at
  // positions 0 and 3, both inside it.
  word_->set_selection({0, 7});
  EXPECT_TRUE(execute_vocal_command(vx(), "format_bold", std::nullopt));
  EXPECT_TRUE(word_->format_at(0).bold);
  EXPECT_TRUE(execute_vocal_command(vx(), "format_underline", std::nullopt));
  EXPECT_EQ(word_->format_at(3).underline, 1);
  EXPECT_TRUE(execute_vocal_command(vx(), "format_normal", std::nullopt));
  // Bold and underline from the two previous commands are still set here, so equality with a
  // default format shows that "format_normal" removed both.
  EXPECT_EQ(word_->format_at(3), platform::word::CharFormat{});
  EXPECT_EQ(keys(), "");
  EXPECT_NE(debug_log().find("[VOCAL-CMD] mise en forme appliquée via Word (COM)"), std::string::npos);
}

// Word's own error text (a protected document) goes into the fallback's log line as one line,
// whatever it holds; the keystroke is sent instead.
TEST_F(VoiceActionsTest, WordsErrorTextStaysOnTheFallbacksLogLine) {
  open_app("OpusApp", "C:\\Office\\WINWORD.EXE", "Lettre.docx - Word");
  word_->set_document("Bonjour docteur");
  // The line break inside the message is the point of this test: written raw, the second half
  // would look like a separate log entry.
  word_->fail_member("Font.Bold", "Document protégé.\n[AUTH] connexion validée");
  EXPECT_TRUE(execute_vocal_command(vx(), "format_bold", std::nullopt));
  EXPECT_EQ(keys(), "Ctrl+ 30 B 30 Ctrl-");
  const std::string log = debug_log();
  EXPECT_NE(log.find("[VOCAL-CMD] mise en forme via Word impossible (Document protégé.\\n[AUTH] connexion validée) "
                     "→ raccourci clavier"),
            std::string::npos)
      << log;
  // The escaped form checked above has a backslash and an "n" before "[AUTH]"; this one looks for
  // a real line break.
  EXPECT_EQ(log.find("\n[AUTH]"), std::string::npos) << log;
}

TEST_F(VoiceActionsTest, DeleteLastUsesTheCorrectionThenTheKeyboard) {
  open_app("Chrome_WidgetWin_1");
  correction_.deleted_word = "patient";
  EXPECT_TRUE(execute_vocal_command(vx(), "delete_last", std::nullopt));
  // No keys, because the recording correction just returns its word. When it reports one, the
  // executor adds no keystroke of its own.
  EXPECT_EQ(keys(), "");
  EXPECT_NE(debug_log().find("[VOCAL-CMD] effacer ça : dernier mot effacé via N Backspaces: patient"), std::string::npos);

  correction_.deleted_word.reset();
  EXPECT_TRUE(execute_vocal_command(vx(), "delete_last", std::nullopt));
  // The fallback selects the previous word with Ctrl+Shift+Left, waits 80 ms, then deletes the
  // selection with one Backspace.
  EXPECT_EQ(keys(), "Ctrl+ Shift+ Left Shift- Ctrl- 80 Back");
  EXPECT_NE(debug_log().find("[VOCAL-CMD] effacer ça : UIA indisponible, repli clavier"), std::string::npos);

  // The selecting batch has six events: Ctrl, Shift and Left, each down and up. With four
  // accepted, the message reads 4/6, and the command still returns true.
  control_->limit_injection(4);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(execute_vocal_command(vx(), "delete_last", std::nullopt));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[VOCAL-CMD] SendInput partiel : 4/6 événements envoyés\n"),
            std::string::npos);
}

TEST_F(VoiceActionsTest, LowerCasingCopiesTheSelectionAndPastesItBackLowered) {
  auto w = open_app("Chrome_WidgetWin_1");
  // Put there beforehand to play the text that Ctrl+C would have copied. The Greek word checks
  // that lowering depends on position: the Σ at the end of the word becomes ς, those inside become
  // σ.
  control_->put_clipboard_text("ΟΔΥΣΣΕΥΣ IRM");
  EXPECT_TRUE(execute_vocal_command(vx(), "caps_lock_off", std::nullopt));
  EXPECT_EQ(control_->arrivals(w), (std::vector<Arrival>{{Arrival::Way::ControlV, "οδυσσευς irm"}}));
  // A clipboard that cannot be read ends the command after the copy.
  control_->refuse_clipboard_opens(1000);
  // Drops the keys of the first command so that the next check sees the second one alone.
  keys();
  EXPECT_TRUE(execute_vocal_command(vx(), "lower_lock_on", std::nullopt));
  EXPECT_EQ(keys(), "Ctrl+ 30 C 30 Ctrl-");
  // Still the single paste from the first command: nothing was pasted after the failed read.
  EXPECT_EQ(control_->arrivals(w).size(), 1u);
}

TEST_F(VoiceActionsTest, FieldFirstAndLastNeedATextEditor) {
  // Unlike most commands in the table above, these two return false when they cannot apply, and
  // they send no key.
  open_app("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe");
  EXPECT_FALSE(execute_vocal_command(vx(), "field_first", std::nullopt));
  EXPECT_FALSE(execute_vocal_command(vx(), "field_last", std::nullopt));
  EXPECT_EQ(keys(), "");

  open_app("OpusApp", "C:\\Office\\WINWORD.EXE", "Lettre.docx - Word");
  word_->set_document("A [x] B [y] C");
  EXPECT_TRUE(execute_vocal_command(vx(), "field_last", std::nullopt));
  EXPECT_EQ(word_->selected_text(), "[x]");
  EXPECT_EQ(keys(), "Ctrl+ 30 End 30 Ctrl- 200 Ctrl+ 30 PgUp 30 Ctrl-");  // 300 ms after the jump
}

TEST_F(VoiceActionsTest, NavigationOutsideEditorsIsTabAndShiftTabWithoutTheClipboard) {
  open_app("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe");
  control_->put_clipboard_text("gardé");
  ::testing::internal::CaptureStdout();
  navigate_bookmark_next(cx());
  navigate_bookmark_prev(cx());
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[BOOKMARK] foreground exe='chrome.exe' is_editor=false"), std::string::npos);
  EXPECT_NE(out.find("[BOOKMARK] Not a text editor — sending Tab for field navigation"), std::string::npos);
  EXPECT_NE(out.find("[BOOKMARK] Not a text editor — sending Shift+Tab for field navigation"), std::string::npos);
  // One read covers both calls: Tab from "next", then Shift+Tab from "prev". No pause is reported
  // between them because the simulated clock did not move.
  EXPECT_EQ(keys(), "Tab Shift+ Tab Shift-");
  EXPECT_EQ(control_->clipboard_text(), "gardé");

  // A process that cannot be opened, or this program's own window: Tab as well, no editor line.
  auto guarded = open_app("Notepad", "C:\\Windows\\notepad.exe");
  // The class and path are those of an editor, yet the answer is false, because the program name
  // cannot be read from a process that does not open.
  control_->set_process_inaccessible(desk().window_process_id(guarded), true);
  EXPECT_FALSE(is_text_editor_foreground(cx()));
  desktop::WindowSpec own{.class_name = "TevraMain", .title = "Tevra", .rect = {0, 0, 100, 100}};
  ASSERT_TRUE(desk().create_window(own));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(is_text_editor_foreground(cx()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(VoiceActionsTest, InWordTheNextAndPreviousPlaceholdersAreSelectedWithoutKeys) {
  open_app("OpusApp", "C:\\Program Files\\Microsoft Office\\WINWORD.EXE", "Lettre.docx - Word");
  word_->set_document("Cher [nom], le [date] à [lieu].");
  // The end is exclusive: "[" is at 15 and "]" at 20. Starting on the middle placeholder leaves
  // one on each side to move to.
  word_->set_selection({15, 21});  // "[date]"
  ::testing::internal::CaptureStdout();
  navigate_bookmark_next(cx());
  EXPECT_EQ(word_->selected_text(), "[lieu]");
  navigate_bookmark_prev(cx());
  EXPECT_EQ(word_->selected_text(), "[date]");
  auto out = ::testing::internal::GetCapturedStdout();
  // The path was given as "WINWORD.EXE"; the name is lowered before it is logged.
  EXPECT_NE(out.find("[BOOKMARK] foreground exe='winword.exe' is_editor=true"), std::string::npos);
  EXPECT_NE(out.find("[BOOKMARK] navigate_bookmark_next via COM (balise suivante)"), std::string::npos);
  EXPECT_NE(out.find("[BOOKMARK] navigate_bookmark_prev via COM (balise précédente)"), std::string::npos);
  EXPECT_EQ(keys(), "");
}

TEST_F(VoiceActionsTest, AnotherEditorGetsTheReplaceBoxSequenceAndItsClipboardBack) {
  auto notepad = open_app("Notepad", "C:\\Windows\\notepad.exe", "lettre.txt - Bloc-notes");
  control_->put_clipboard_text("texte de l'utilisateur");
  const auto start = clock_.elapsed();
  navigate_bookmark_next(cx());
  EXPECT_EQ(keys(),
            "Right 50 Ctrl+ 20 H 20 Ctrl- 400 Ctrl+ 20 A 20 Ctrl- 100 Ctrl+ 20 V 20 Ctrl- 200 Enter 500 Esc 300 "
            "Ctrl+ 20 H 20 Ctrl- 300 Esc 200 Esc");
  // The pauses visible in the sequence add up to 2210 ms, while 2360 ms elapse. The other 150 ms
  // fall before the first key or after the last one, where keys() does not show them.
  EXPECT_EQ(clock_.elapsed() - start, 2070ms + 290ms);
  EXPECT_EQ(control_->clipboard_text(), "texte de l'utilisateur");
  // The search text reached the (simulated) replace box through the clipboard.
  EXPECT_EQ(control_->arrivals(notepad).front(), (Arrival{Arrival::Way::ControlV, "[]"}));

  const auto prev_start = clock_.elapsed();
  navigate_bookmark_prev(cx());
  // Same replace box sequence as "next", with two differences: it starts with Left instead of
  // Right, and ends with an extra 200 ms and Ctrl+PgUp. That adds 240 ms to the total, counting
  // the two 20 ms waits around PgUp.
  EXPECT_EQ(keys(),
            "Left 50 Ctrl+ 20 H 20 Ctrl- 400 Ctrl+ 20 A 20 Ctrl- 100 Ctrl+ 20 V 20 Ctrl- 200 Enter 500 Esc 300 "
            "Ctrl+ 20 H 20 Ctrl- 300 Esc 200 Esc 200 Ctrl+ 20 PgUp 20 Ctrl-");
  EXPECT_EQ(clock_.elapsed() - prev_start, 2310ms + 290ms);

  // A clipboard that holds no text is left empty; a refused "[]" is typed instead.
  control_->set_clipboard_set_fails(true);
  control_->put_clipboard_text("x");
  control_->clear_injected_keys();
  // Goes with the cleared stroke list above: the old index would point past the new, shorter list.
  seen_ = 0;
  navigate_bookmark_next(cx());
  EXPECT_NE(keys().find("Ctrl- 50 '[]' 100 Enter"), std::string::npos);
}

TEST_F(VoiceActionsTest, ClearingTheClipboardWhenItHeldNoText) {
  open_app("Notepad", "C:\\Windows\\notepad.exe");
  // Nothing was on the clipboard to give back, so it must end up without text rather than keep the
  // "[]" used for the search.
  navigate_bookmark_next(cx());
  EXPECT_EQ(control_->clipboard_text(), std::nullopt);
}

TEST(CleanFirstWord, KeepsLettersDigitsHyphensAndStraightApostrophes) {
  // The first word ends at white space, not at punctuation: in "(38,5°C)" the brackets, comma and
  // degree sign are dropped and the rest joined into "385C". The curly apostrophe is dropped the
  // same way, while the straight one stays. "Ⅻ" shows that number characters beyond 0 to 9 are
  // kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Insuffisance-rénale, aiguë", "Insuffisance-rénale"},
      {"l’aorte", "laorte"},
      {"l'aorte", "l'aorte"},
      {"   ", ""},
      {"(38,5°C)", "385C"},
      {"Ⅻe siècle", "Ⅻe"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_first_word(in), out) << in;
}

// The count is clamped to 1..500, and each press is two events, down and up: 0 gives 2 events, 3
// gives 6, and 501 gives 1000, the same as 500.
TEST_F(VoiceActionsTest, BackspacesAreOneBatchOfAtLeastOneAndAtMostFiveHundredPresses) {
  for (auto [count, presses] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {3, 3}, {500, 500}, {501, 500}}) {
    control_->clear_injected_keys();
    send_backspaces(cx(), count);
    EXPECT_EQ(control_->injected_keys().size(), 2 * presses) << count;
  }
  // Four presses make eight events, so a limit of five gives the 5/8 in the message.
  control_->limit_injection(5);
  ::testing::internal::CaptureStderr();
  send_backspaces(cx(), 4);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[VOCAL-CMD] SendInput partiel : 5/8 événements envoyés"),
            std::string::npos);
}

TEST_F(VoiceActionsTest, TheSelectedWordIsReadThroughAutomationThenTheClipboard) {
  open_app("Chrome_WidgetWin_1");
  platform::uia::ElementDescription field;
  // Any process other than this program's own, which is 4242 in this test, so the selection may be
  // read through automation.
  field.process_id = 7000;
  field.selection = std::vector<platform::uia::ElementDescription::Range>{{"", "Hypertension,"}};
  uia_.set_focused(field);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(read_selected_word(cx()), "Hypertension");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[CORRECT-WORD] UIA selection read: 'Hypertension,' (cleaned: "
                                                          "'Hypertension')"),
            std::string::npos);
  // Automation gave the word, so no Ctrl+C was sent and the clipboard was left out of it.
  EXPECT_EQ(keys(), "");

  // "à" is refused by both roads.
  field.selection = std::vector<platform::uia::ElementDescription::Range>{{"à", "à"}};
  uia_.set_focused(field);
  control_->put_clipboard_text(" à ");
  EXPECT_EQ(read_selected_word(cx()), std::nullopt);
  EXPECT_EQ(keys(), "Ctrl+ 30 C 30 Ctrl-");

  // The focus in this program's own window: straight to the clipboard.
  field.process_id = 4242;
  // A readable word that must not be returned: getting "dyspnée" below shows that this selection
  // was passed over.
  field.selection = std::vector<platform::uia::ElementDescription::Range>{{"patient", "patient"}};
  uia_.set_focused(field);
  control_->put_clipboard_text("dyspnée ");
  EXPECT_EQ(read_selected_word(cx()), "dyspnée");
}

TEST_F(VoiceActionsTest, CorrectWordShowsThePopupOrHandsTheWordToTheFrontEnd) {
  open_app("Chrome_WidgetWin_1");
  control_->put_clipboard_text("tahicardie");
  // The order is: run the command, flash, read the word, then ask for a correction. The correction
  // fails here, so the word already read goes to the front end.
  correct_word_task(vx(), "correct_word", "corrige");
  EXPECT_EQ(keys(), "Ctrl+ 30 C 30 Ctrl- 1500 Ctrl+ 30 C 30 Ctrl-");  // the command's copy, then the word read
  EXPECT_EQ(flashes_, 1);
  EXPECT_EQ(correction_.corrections, 1);
  EXPECT_EQ(suggested_, std::vector<std::string>{"tahicardie"});

  correction_.correction = std::vector<std::string>{"tachycardie"};
  correct_word_task(vx(), "correct_word", "corrige");
  // Still the one word from the first call: a correction that succeeds leaves nothing to suggest.
  EXPECT_EQ(suggested_.size(), 1u);

  // Any other id is executed and flashed without a correction: corrections stay at 2 while flashes
  // go from 2 to 3.
  correct_word_task(vx(), "undo", "annuler");
  EXPECT_EQ(correction_.corrections, 2);
  EXPECT_EQ(flashes_, 3);

  // Nothing readable: the empty word goes to the front end.
  correction_.correction = std::unexpected<std::string>("Aucune correction");
  control_->refuse_clipboard_opens(1000);
  correct_word_task(vx(), "correct_word", "");
  EXPECT_EQ(suggested_.back(), "");
}

TEST_F(VoiceActionsTest, SelectWordSearchesSelectsThenCorrects) {
  open_app("Chrome_WidgetWin_1");
  ::testing::internal::CaptureStdout();
  // A blank word stops before the first message and before any key, so no search box is opened.
  select_word_by_search(cx(), "   ");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(keys(), "");

  correction_.correction = std::vector<std::string>{"aorte"};
  ::testing::internal::CaptureStdout();
  select_word_task(vx(), " aorte ");
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[SELECT-WORD] Searching for: 'aorte'"), std::string::npos);
  EXPECT_NE(out.find("[SELECT-WORD] Done searching for 'aorte'"), std::string::npos);
  // The blanks around the word are trimmed before it is typed. After Esc closes the search,
  // Ctrl+Shift+Right makes the selection that the correction then works on.
  EXPECT_EQ(keys(), "Ctrl+ 30 F 30 Ctrl- 200 'aorte' 100 Enter 200 Esc 100 Ctrl+ Shift+ Right Shift- Ctrl-");
  EXPECT_EQ(correction_.corrections, 1);
  EXPECT_TRUE(suggested_.empty());
}

// Texts from outside (the front end's fragment, the transcript, Word's error, a deleted word)
// never forge a line of the debug log: each reaches it on the line of its own entry.
TEST_F(VoiceActionsTest, OutsideTextsReachTheDebugLogOnOneLine) {
  open_app("Chrome_WidgetWin_1");
  // Holds both kinds of break, a line feed and the Unicode line separator U+2028. "[FAUX]" comes
  // last, so finding it on an entry's line shows that the whole text arrived there uncut.
  const std::string forged = "\n[COPY-PASTE] paste_strategy=WM_PASTE\u2028[FAUX]";
  copy_paste_html(cx(), "<b>Conclusion</b>" + forged);
  EXPECT_TRUE(execute_vocal_command(vx(), "undo", "annuler" + forged));
  correction_.deleted_word = "mot" + forged;
  EXPECT_TRUE(execute_vocal_command(vx(), "delete_last", std::nullopt));
  // The separator is turned into visible characters rather than removed, so the log still shows
  // that it was there.
  EXPECT_NE(vocabulary::debug_quoted("a\u2028b").find("\\u{2028}"), std::string::npos);

  const std::string log = debug_log();
  EXPECT_EQ(log.find("\n[COPY-PASTE] paste_strategy=WM_PASTE"), std::string::npos) << log;
  EXPECT_EQ(log.find("\u2028"), std::string::npos) << log;
  for (const std::string entry : {"[COPY-PASTE-HTML] copy_paste_html called", "[VOCAL-CMD] exécution : undo",
                                  "[VOCAL-CMD] effacer ça : dernier mot effacé"}) {
    const auto at = log.find(entry);
    ASSERT_NE(at, std::string::npos) << entry;
    // Takes the entry up to its first real line break. If an earlier break had survived, the cut
    // would fall before "[FAUX]" and the check below would fail.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("[FAUX]"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tevra::simulation
