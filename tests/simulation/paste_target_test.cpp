// The foreground-window tests: dialogs, own windows, never-targets, shell windows and whether the
// focused control takes text.
#include <gtest/gtest.h>

#include "simulation/paste_target.hpp"
#include "tests/simulation/insertion_fixture.hpp"

namespace tevra::simulation {
namespace {

using namespace testing;
using platform::uia::ElementDescription;
namespace ct = platform::uia::control_type;

// Adds two builders to the insertion fixture: a window owned by the process under test, and a
// focused automation element that accepts text unless a test changes it.
class PasteTargetTest : public InsertionTest {
 protected:
  // Goes through the desktop interface itself instead of create_foreign_window, so the window
  // belongs to the process under test. No activation follows: the tests rely on the new window
  // coming to the front by being created.
  desktop::WindowHandle own_window(std::string class_name, std::string title) {
    desktop::WindowSpec described;
    described.class_name = std::move(class_name);
    described.title = std::move(title);
    described.rect = {0, 0, 300, 200};
    return *control_->desktop().create_window(described);
  }
  // Every property the writability check depends on is filled in with a value that lets text in,
  // so a case changes just the one it is about. The default process id must differ from 4242,
  // which the writability table uses as the program's own process.
  static ElementDescription focused(std::int32_t type, std::string cls, std::uint32_t pid = 7000) {
    ElementDescription p;
    p.process_id = pid;
    p.control_type = type;
    p.class_name = std::move(cls);
    p.name = "champ";
    p.enabled = true;
    p.keyboard_focusable = true;
    p.value_read_only = false;
    return p;
  }
};

// With no window in front the description is empty instead of an error, and the refusal is still
// logged, with empty quoted fields. No window also must not count as an own window.
TEST_F(PasteTargetTest, NoForegroundWindowIsNoTarget) {
  auto info = describe_foreground_window(cx());
  EXPECT_EQ(info.hwnd, 0);
  EXPECT_TRUE(info.class_name.empty() && info.title.empty() && info.exe.empty());
  EXPECT_FALSE(info.is_dialog);
  EXPECT_FALSE(has_paste_target(cx()));
  EXPECT_NE(debug_log().find("[COPY-PASTE] premier plan sans cible de collage : classe=\"\" titre=\"\" exe=\"\" (champ "
                             "de saisie=false) → texte routé vers la textarea"),
            std::string::npos);
  EXPECT_FALSE(is_own_window_foreground(cx()));
}

// Class names and image names share one table because the four predicates take a plain string. The
// near misses fix how each list matches: "BOSA_SDM_XL9" matches by prefix whatever the case, but
// "bosa_sdm" lacks the final underscore; "Shell_TrayWnd2" and "cmd.exe.old" show that the other
// lists compare whole names.
TEST_F(PasteTargetTest, DialogClassesAndLists) {
  struct Case {
    std::string name;
    bool dialog, shell, editor, never;
  };
  const std::vector<Case> cases = {
      {"#32770", true, false, false, false},
      {"NUIDialog", true, false, false, false},
      {"bosa_sdm_Microsoft Office Word 11.0", true, false, false, false},
      {"BOSA_SDM_XL9", true, false, false, false},
      {"bosa_sdm", false, false, false, false},
      {"Shell_TrayWnd", false, true, false, false},
      {"progman", false, true, false, false},
      {"Windows.UI.Core.CoreWindow", false, true, false, false},
      {"Shell_TrayWnd2", false, false, false, false},
      {"OpusApp", false, false, true, false},
      {"notepad", false, false, true, false},
      {"rctrl_renwnd32", false, false, true, false},
      {"_WwG2", false, false, false, false},
      {"CMD.EXE", false, false, false, true},
      {"cmd.exe.old", false, false, false, false},
      {"Code - Insiders.exe", false, false, false, true},
      {"WindowsTerminal.exe", false, false, false, true},
      {"winword.exe", false, false, false, false},
  };
  // Each name is put to all four predicates, so an entry that slips into a second list fails here
  // too.
  for (const auto& c : cases) {
    EXPECT_EQ(is_dialog_class(c.name), c.dialog) << c.name;
    EXPECT_EQ(is_shell_window_class(c.name), c.shell) << c.name;
    EXPECT_EQ(is_known_editor_class(c.name), c.editor) << c.name;
    EXPECT_EQ(is_never_dictation_target(c.name), c.never) << c.name;
  }
}

// A dialog class alone is not enough. Starting from a dialog that counts, each later window keeps
// the class #32770 and changes what ties it to this program: the title, then the image, then the
// owning process.
TEST_F(PasteTargetTest, OnlyAnotherApplicationsDialogIsADialog) {
  open_app("#32770", "C:\\Apps\\chrome.exe", "Attention");
  auto info = describe_foreground_window(cx());
  EXPECT_TRUE(info.is_dialog);
  EXPECT_EQ(info.exe, "chrome.exe");
  EXPECT_EQ(info.title, "Attention");

  // The image is still chrome.exe, so the product name inside the title is what rules this one
  // out, in capitals and away from the start.
  open_app("#32770", "C:\\Apps\\chrome.exe", "Avertissement TEVRA dictée");
  EXPECT_FALSE(describe_foreground_window(cx()).is_dialog);
  open_app("#32770", "C:\\Tevra\\TevraHelper.exe", "Attention");
  EXPECT_FALSE(describe_foreground_window(cx()).is_dialog);
  // Neither the title nor the class gives this window away; only its owning process does.
  own_window("#32770", "Question");
  EXPECT_FALSE(describe_foreground_window(cx()).is_dialog);
  EXPECT_TRUE(is_own_window_foreground(cx()));
}

// The title is 90 characters but 150 bytes of UTF-8, so a limit counted in bytes gives a different
// result from one counted in characters.
TEST_F(PasteTargetTest, TitlesAreCutToEightyCharactersAndImageNamesToTheFileName) {
  std::string title;
  for (int i = 0; i < 30; ++i) title += "été";
  open_app("Chrome_WidgetWin_1", "D:\\Program Files (x86)\\Mozilla\\firefox.exe", title);
  auto info = describe_foreground_window(cx());
  // Each "été" takes 5 bytes for 3 characters. 80 characters are 26 whole repeats (78) plus "ét"
  // (3 bytes), so 133 bytes; cutting at 80 bytes would keep only 16 repeats.
  EXPECT_EQ(info.title, title.substr(0, 26 * 5 + 3));  // 26 times "été", then "ét": 80 characters
  EXPECT_EQ(info.exe, "firefox.exe");
  // A process that cannot be opened gives an empty image name, as process id 0 does, and the
  // caller gets no failure.
  control_->set_process_inaccessible(desk().window_process_id(desk().foreground_window()), true);
  EXPECT_EQ(describe_foreground_window(cx()).exe, "");
  EXPECT_EQ(process_image_name(cx(), 0), "");
}

// Both refusals have their own log line, different from the general one for a foreground without a
// paste target, so the log tells which rule applied.
TEST_F(PasteTargetTest, NeverTargetsAndDialogsAreRefusedWithTheirLogLines) {
  open_app("ConsoleWindowClass", "C:\\Windows\\System32\\CMD.EXE", "Invite de commandes");
  EXPECT_FALSE(has_paste_target(cx()));
  EXPECT_NE(debug_log().find("[COPY-PASTE] premier plan « CMD.EXE » : jamais une cible de dictée (classe=\"ConsoleWindowClass\" "
                             "titre=\"Invite de commandes\") → texte routé vers la textarea"),
            std::string::npos);

  auto dialog = open_app("#32770", "C:\\Apps\\chrome.exe", "Confirmer");
  // The message of a dialog sits in a child window, not in its title. This child's text is what
  // must come out as the motif in the log line.
  desktop::ForeignWindowSpec child{.pid = desk().window_process_id(dialog), .class_name = "Static",
                                   .title = "Quitter sans enregistrer ?", .parent = dialog};
  ASSERT_TRUE(control_->create_foreign_window(child));
  EXPECT_FALSE(has_paste_target(cx()));
  EXPECT_NE(debug_log().find("[COPY-PASTE] dialogue au premier plan (classe=\"#32770\" titre=\"Confirmer\" exe=\"chrome.exe\", "
                             "motif=\"Quitter sans enregistrer ?\") : aucun collage → texte routé vers la textarea"),
            std::string::npos)
      << debug_log();
}

// The window class settles the answer by itself. With no focused element set, an answer that
// relied on automation would have nothing to go on, and the client count proves that none was even
// created.
TEST_F(PasteTargetTest, AKnownEditorIsATargetWithoutAnyAutomationCall) {
  open_app("Notepad", "C:\\Windows\\notepad.exe", "Sans titre - Bloc-notes");
  uia_.set_focused(std::nullopt);
  EXPECT_TRUE(has_paste_target(cx()));
  EXPECT_EQ(uia_.clients_created(), 0);
}

// The focused control is a writable edit and the log says so with "champ de saisie=true", yet the
// target is refused: the shell class outranks the field.
TEST_F(PasteTargetTest, ShellWindowsAreNeverTargets) {
  open_app("Shell_TrayWnd", "C:\\Windows\\explorer2.exe", "");
  uia_.set_focused(focused(ct::kEdit, "Edit"));
  EXPECT_FALSE(has_paste_target(cx()));
  EXPECT_NE(debug_log().find("classe=\"Shell_TrayWnd\" titre=\"\" exe=\"explorer2.exe\" (champ de saisie=true)"),
            std::string::npos);
}

TEST_F(PasteTargetTest, TheFocusedControlDecidesWhetherTextGoesIn) {
  struct Case {
    std::string what;
    ElementDescription element;
    bool writable;
  };
  // Takes the description by value, so each case changes its own copy and the cases stay
  // independent.
  auto with = [](ElementDescription p, auto change) {
    change(p);
    return p;
  };
  // The control type picks the rule. An edit needs a read-only flag that is readable and false; a
  // document needs a class name and keyboard focus; panes and combo boxes depend on their class,
  // compared with case for "SALFRAME". A property that cannot be read counts against writing, as
  // the reset flag and the reset type show.
  const std::vector<Case> cases = {
      {"edit", focused(ct::kEdit, "Edit"), true},
      {"read-only edit", with(focused(ct::kEdit, "Edit"), [](auto& p) { p.value_read_only = true; }), false},
      {"edit, read-only flag unreadable", with(focused(ct::kEdit, "Edit"), [](auto& p) { p.value_read_only.reset(); }), false},
      {"data grid", focused(ct::kDataGrid, "Grid"), true},
      {"document", focused(ct::kDocument, "Chrome_RenderWidgetHostHWND"), true},
      {"document without class", focused(ct::kDocument, ""), false},
      {"document not focusable", with(focused(ct::kDocument, "X"), [](auto& p) { p.keyboard_focusable = false; }), false},
      {"pane of LibreOffice", focused(ct::kPane, "SALFRAME"), true},
      {"pane, other case", focused(ct::kPane, "salframe"), false},
      {"custom Scintilla", focused(ct::kCustom, "Scintilla"), true},
      {"combo box with a search hint", focused(ct::kComboBox, "fui-SearchBox"), true},
      {"combo box without hint", focused(ct::kComboBox, "ComboBox"), false},
      {"button", focused(50000, "Button"), false},
      {"disabled edit", with(focused(ct::kEdit, "Edit"), [](auto& p) { p.enabled = false; }), false},
      {"unreadable type", with(focused(ct::kEdit, "Edit"), [](auto& p) { p.control_type.reset(); }), false},
      {"own process", focused(ct::kEdit, "Edit", 4242), false},
  };
  // One ordinary browser window stays in front for the whole table, so the differences come from
  // the focused element alone.
  open_app("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe", "Dossier");
  for (const auto& c : cases) {
    uia_.set_focused(c.element);
    EXPECT_EQ(is_input_writeable(cx()), c.writable) << c.what;
  }
  uia_.set_creation_fails(true);
  EXPECT_FALSE(is_input_writeable(cx()));
}

// The foreground window can decide in both directions: Word's class accepts an element whose type
// is unreadable, which the table above refuses elsewhere, and a Tevra title refuses an edit that
// would otherwise be writable.
TEST_F(PasteTargetTest, WordAndTevraTitlesAnswerBeforeAnyPropertyIsRead) {
  ElementDescription nothing;
  nothing.process_id = 7000;  // every other property unreadable
  uia_.set_focused(nothing);
  open_app("OpusApp", "C:\\Office\\WINWORD.EXE", "Lettre.docx - Word");
  EXPECT_TRUE(is_input_writeable(cx()));
  uia_.set_focused(focused(ct::kEdit, "Edit"));
  open_app("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe", "Tevra - aide");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(is_input_writeable(cx()));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[UIA-DIAG] Foreground window is Tevra (Tevra - aide) → excluding"),
            std::string::npos);
  // A read-only field of another application: logged with the field flag false.
  open_app("Chrome_WidgetWin_1", "C:\\Apps\\chrome.exe", "Dossier");
  auto read_only = focused(ct::kEdit, "Edit");
  read_only.value_read_only = true;
  uia_.set_focused(read_only);
  EXPECT_FALSE(has_paste_target(cx()));
  EXPECT_NE(debug_log().find("(champ de saisie=false)"), std::string::npos);
}

// The suffix depends on the previous call: the last dialog described is remembered, and asking
// again for the same one gives an empty string. The order of the calls below therefore matters.
TEST_F(PasteTargetTest, ADialogIsDescribedOnceWhileItStaysTheLastOne) {
  auto first = open_app("#32770", "C:\\Apps\\app.exe", "Erreur");
  // Children are enumerated front to back: the last created first.
  for (std::string text : {"Fichier introuvable", "  Fichier introuvable  ", "", "OK"}) {
    // Enumerated in reverse, the texts are "OK", the empty one, then the padded and the plain
    // "Fichier introuvable". The empty one is dropped and the last two become one after trimming,
    // which leaves "OK | Fichier introuvable".
    desktop::ForeignWindowSpec child{.pid = desk().window_process_id(first), .class_name = "Static", .title = text,
                                     .parent = first};
    ASSERT_TRUE(control_->create_foreign_window(child));
  }
  auto info = describe_foreground_window(cx());
  EXPECT_EQ(dialog_motif_suffix(cx(), info), ", motif=\"OK | Fichier introuvable\"");
  EXPECT_EQ(dialog_motif_suffix(cx(), info), "");

  // A dialog without any window text: its automation names, breadth first.
  auto second = open_app("#32770", "C:\\Apps\\app.exe", "Question");
  ElementDescription root;
  root.name = "Question";
  // The child list starts out unset and has to be given an empty vector before the arrow accesses
  // below can add to it.
  root.children = std::vector<ElementDescription>{};
  ElementDescription button;
  button.name = "Oui";
  ElementDescription blank;
  blank.name = "   ";
  root.children->push_back(blank);
  root.children->push_back(button);
  // The tree is registered under the integer form of the handle, and is consulted here because
  // this dialog has no child window with text.
  uia_.set_window_tree(desktop::to_integer(second), root);
  auto second_info = describe_foreground_window(cx());
  EXPECT_EQ(dialog_motif_suffix(cx(), second_info), ", motif=\"Question | Oui\"");
  // Once another dialog was described, the first one is described in full again.
  EXPECT_EQ(dialog_motif_suffix(cx(), info), ", motif=\"OK | Fichier introuvable\"");

  auto blank_dialog = open_app("#32770", "C:\\Apps\\app.exe", "");
  // With neither child texts nor an automation tree the motif is a placeholder. An empty suffix
  // would be mistaken for a dialog already described.
  EXPECT_EQ(dialog_motif_suffix(cx(), describe_foreground_window(cx())), ", motif=\"<aucun texte lisible>\"");
  (void)blank_dialog;
}

TEST_F(PasteTargetTest, TheAutomationWalkStopsAtFortyNamesAndFourLevels) {
  // A chain five levels deep, each level with one named leaf: levels 0..4 are read (children of
  // depth 3 are still queued), nothing deeper.
  ElementDescription level;
  level.name = "n5";
  // Built from the inside out: "n4" wraps "n5", "n3" wraps "n4", and so on, until the variable
  // holds the root "n0". Each pass copies the chain so far into its new parent.
  for (int depth = 4; depth >= 0; --depth) {
    ElementDescription parent;
    parent.name = "n" + std::to_string(depth);
    parent.children = std::vector<ElementDescription>{level};
    level = parent;
  }
  auto dialog = open_app("#32770", "C:\\Apps\\app.exe", "Profond");
  uia_.set_window_tree(desktop::to_integer(dialog), level);
  EXPECT_EQ(dialog_motif_suffix(cx(), describe_foreground_window(cx())), ", motif=\"n0 | n1 | n2 | n3 | n4\"");

  ElementDescription wide;
  wide.name = "racine";
  wide.children = std::vector<ElementDescription>{};
  // All the leaves are at depth 1, so the depth limit plays no part and the count of names has to
  // end the walk.
  for (int i = 0; i < 60; ++i) {
    ElementDescription leaf;
    leaf.name = "b" + std::to_string(i);
    wide.children->push_back(leaf);
  }
  auto big = open_app("#32770", "C:\\Apps\\app.exe", "Large");
  uia_.set_window_tree(desktop::to_integer(big), wide);
  auto suffix = dialog_motif_suffix(cx(), describe_foreground_window(cx()));
  // The closing quote right after b38 shows that it is the last name. The joined text is about 230
  // characters, well under the 400 limit, so the cut comes from the count of names and not from
  // the length.
  EXPECT_NE(suffix.find("| b38\""), std::string::npos) << suffix;  // "racine" and 39 buttons
}

TEST(JoinDistinctTexts, TrimsDropsRepeatsAndCutsAtFourHundredCharacters) {
  // The no-break space is trimmed like an ordinary one, which makes the last entry a repeat of
  // "b". Repeats are found after trimming, so " a " and "a" are one text as well.
  EXPECT_EQ(join_distinct_texts(std::vector<std::string>{" a ", "a", "", "b", "\u00a0b"}), "a | b");
  // A single text longer than the limit is cut too, not dropped, and the result is exactly 400
  // long with nothing added to mark the cut.
  std::vector<std::string> many(1, std::string(500, 'x'));
  EXPECT_EQ(join_distinct_texts(many).size(), 400u);
}

}  // namespace
}  // namespace tevra::simulation
