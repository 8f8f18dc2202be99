/*
 * Checks the listing of the fields of a form shown by another application and the filling of those
 * fields, on a modelled desktop with described UI Automation trees. Windows are stacked behind the
 * program's main window, list_form_fields walks them from front to back, and fill_form_fields then
 * writes by the index which that listing gave. The two calls share state through the context from
 * cx(), so a fill depends on a successful list before it in the same test. Refusals are compared
 * by their exact text, and the described fields record what is written into them.
 */
#include "simulation/form_fields.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/panic.hpp"
#include "core/thread.hpp"
#include "tests/simulation/insertion_fixture.hpp"

namespace tevra::simulation::testing {
namespace {

namespace uia = platform::uia;
using types::FormField;
using types::FormFieldValue;

// The default rectangle is where the 10 and 20 in the expected fields come from: a listed field
// carries the left and top of its rectangle, not its size.
uia::ElementDescription edit(std::string name, std::string id, std::string value = "", uia::Rect rect = {10, 20, 110, 40}) {
  uia::ElementDescription e;
  e.control_type = uia::control_type::kEdit;
  e.name = std::move(name);
  e.automation_id = std::move(id);
  e.has_value_pattern = true;
  e.value = std::move(value);
  e.rect = rect;
  return e;
}

// The container has a name of its own, "groupe", so a listing that took elements other than edits
// would show it among the fields.
uia::ElementDescription group(std::vector<uia::ElementDescription> children, std::int32_t type = 50026) {
  uia::ElementDescription g;
  g.control_type = type;
  g.name = "groupe";
  g.children = std::move(children);
  return g;
}

// The defaults describe a window that the walk accepts. A test then changes one property, and a
// different outcome can come from that property alone.
struct WindowDesc {
  std::string class_name = "Chrome_WidgetWin_1";
  std::string title = "Dossier patient - Chrome";
  std::string image = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
  bool visible = true;
  bool minimized = false;
  bool own_process = false;
  bool inaccessible = false;  // no image name obtainable
};

class FormFields : public InsertionTest {
 protected:
  // The program's window in front, then `behind` from front to back; each window gets the tree
  // of the same position in `trees` (none: no element for it).
  std::vector<desktop::WindowHandle> arrange(const std::vector<WindowDesc>& behind,
                                             const std::vector<std::optional<uia::ElementDescription>>& trees) {
    // Handles are stored by position in `behind`, not in order of creation, so handles[0] is the
    // frontmost window behind the program.
    std::vector<desktop::WindowHandle> handles(behind.size());
    // The test and the decrement are one expression because the index is unsigned: with two
    // windows the body sees 1, then 0, and the loop stops without using a wrapped value.
    for (std::size_t i = behind.size(); i-- > 0;) {  // the last made is the frontmost
      const auto& d = behind[i];
      if (d.own_process) {  // another window of the program, behind its main window
        desktop::WindowSpec own;
        own.class_name = d.class_name;
        own.title = d.title;
        own.rect = {0, 0, 800, 600};
        // Without activation this window does not claim the foreground. The image, visible,
        // minimized and inaccessible settings are not applied on this path.
        own.activate = false;
        auto w = desk().create_window(own);
        EXPECT_TRUE(w);
        handles[i] = *w;
        // `trees` may be shorter than `behind`; a window past its end is treated like one given
        // nullopt.
        if (i < trees.size() && trees[i]) uia_.set_window_tree(desktop::to_integer(*w), *trees[i]);
        continue;
      }
      desktop::ForeignWindowSpec described;
      // Each foreign window gets a process of its own, so making one process inaccessible below
      // leaves the other windows readable.
      described.pid = next_pid_++;
      described.image_path = d.image;
      described.class_name = d.class_name;
      described.title = d.title;
      described.rect = {0, 0, 800, 600};
      described.visible = d.visible;
      described.minimized = d.minimized;
      auto w = control_->create_foreign_window(described);
      EXPECT_TRUE(w);
      if (d.inaccessible) control_->set_process_inaccessible(described.pid, true);
      handles[i] = *w;
      if (i < trees.size() && trees[i]) uia_.set_window_tree(desktop::to_integer(*w), *trees[i]);
    }
    // Made after all the others, so that it ends up in front of them. The check on the foreground
    // window below guards this, since the order of creation is what sets the stacking for every
    // test here.
    desktop::WindowSpec own;
    own.class_name = "TevraMainWindow";
    own.title = "TevraDictée";
    own.rect = {0, 0, 550, 200};
    auto main = desk().create_window(own);
    EXPECT_TRUE(main);
    EXPECT_EQ(desk().foreground_window(), *main);
    return handles;
  }

  // A form whose fields say which window it is.
  static uia::ElementDescription form(std::string tag) {
    // The tag is in the names while the automation ids stay the same, so a list of names is enough
    // to tell which window was scanned.
    return group({edit("Nom " + tag, "nom"), edit("Prénom " + tag, "prenom")}, 50032);
  }

  // On failure the error text comes back as the single element, which lets one comparison cover
  // both a list of fields and a refusal.
  std::vector<std::string> listed_names() {
    auto fields = list_form_fields(cx());
    if (!fields) return {fields.error()};
    std::vector<std::string> names;
    for (const auto& f : *fields) names.push_back(f.name);
    return names;
  }
};

TEST_F(FormFields, ListsTheNamedEditDescendantsOfTheWindowBehindInTreeOrder) {
  // Name, value and rectangle are missing but the automation id remains, and that is enough to be
  // listed: the missing parts become empty text and 0, 0.
  auto unread = edit("", "", "");
  unread.name.reset();
  unread.automation_id = "ville";
  unread.value.reset();  // the value cannot be read
  unread.rect.reset();   // nor the rectangle
  // A name made of spaces counts as no name. With no automation id either, the field is left out
  // despite its value and uses up no index: "ville", right after it, gets 1.
  auto anonymous = edit("  ", "", "ignoré");
  // A field without the value pattern is listed all the same; it is a fill that refuses it, as a
  // later test shows.
  auto no_pattern = edit("Commentaire", "", "");
  no_pattern.has_value_pattern = false;
  auto label = group({}, 50020);  // a text, not an edit
  label.name = "Nom :";
  arrange({{}}, {group({label, edit("Nom", "nom", "Dupont", {5, 7, 200, 30}),
                        group({anonymous, unread, group({no_pattern})}), edit("", "cp", "75001", {-3, -9, 0, 0})})});
  auto fields = list_form_fields(cx());
  ASSERT_TRUE(fields) << fields.error();
  // Index, name, automation id, value, left, top. Indexes follow the tree depth first, across
  // nested groups, and have no gaps. Negative positions are kept as they are.
  const std::vector<FormField> expected = {
      {0, "Nom", "nom", "Dupont", 5, 7},
      {1, "", "ville", "", 0, 0},
      {2, "Commentaire", "", "", 10, 20},
      {3, "", "cp", "75001", -3, -9},
  };
  EXPECT_EQ(*fields, expected);
}

TEST_F(FormFields, WindowsThatCannotHoldTheFormArePassedOver) {
  // Each candidate stands in front of an ordinary window that holds a form too, so the names
  // listed tell whether it was passed over. Mixed case in titles and images, as in "TeVrA" or
  // "CMD.EXE", requires a match that ignores case.
  const struct {
    const char* why;
    std::function<void(WindowDesc&)> make;
    bool skipped;
  } cases[] = {
      {"an ordinary browser window", [](WindowDesc&) {}, false},
      {"invisible", [](WindowDesc& d) { d.visible = false; }, true},
      {"minimised", [](WindowDesc& d) { d.minimized = true; }, true},
      {"without title", [](WindowDesc& d) { d.title = ""; }, true},
      {"without class", [](WindowDesc& d) { d.class_name = ""; }, true},
      {"a shell window", [](WindowDesc& d) { d.class_name = "Shell_TrayWnd"; }, true},
      {"a dialog", [](WindowDesc& d) { d.class_name = "#32770"; }, true},
      {"an Office dialog", [](WindowDesc& d) { d.class_name = "BOSA_SDM_Mso96"; }, true},
      {"the program's own process", [](WindowDesc& d) { d.own_process = true; }, true},
      {"a web view", [](WindowDesc& d) { d.image = "C:\\EdgeWebView\\MSEdgeWebView2.exe"; }, true},
      {"tevra in the title", [](WindowDesc& d) { d.title = "Aide de TeVrA"; }, true},
      {"tevra in the image", [](WindowDesc& d) { d.image = "C:\\Apps\\Tevra-Helper.exe"; }, true},
      {"a developer tool", [](WindowDesc& d) { d.image = "C:\\Windows\\System32\\CMD.EXE"; }, true},
      {"a meeting application", [](WindowDesc& d) { d.image = "C:\\Teams\\Teams.EXE"; }, true},
      {"a drawing application", [](WindowDesc& d) { d.image = "C:\\Windows\\mspaint.exe"; }, true},
      {"an image name that cannot be read", [](WindowDesc& d) {
         d.inaccessible = true;
         // This image would exclude the window if it could be read, as the meeting application
         // above shows. The case therefore proves that an unreadable name does not exclude a
         // window.
         d.image = "C:\\Teams\\teams.exe";
       }, false},
  };
  for (const auto& c : cases) {
    // A new desktop for each case, or the windows of the earlier cases would still be in the stack
    // and could be scanned first.
    control_ = desktop::make_desktop_model();
    WindowDesc candidate;
    c.make(candidate);
    arrange({candidate, WindowDesc{}}, {form("piège"), form("réel")});
    EXPECT_EQ(listed_names(),
              (std::vector<std::string>{c.skipped ? "Nom réel" : "Nom piège", c.skipped ? "Prénom réel" : "Prénom piège"}))
        << c.why;
  }
}

TEST_F(FormFields, TheFirstWindowWithAnEditEndsTheWalkEvenWhenNoFieldIsNamed) {
  auto unnamed = edit("", "");
  auto probe_fails = form("erreur");
  // This error strikes the probe for a first edit, and the walk goes on to the next window. An
  // error of the full search, find_all_error in a later test, is returned to the caller instead.
  probe_fails.find_first_error = "élément disparu";
  arrange({{}, {}, {}, {}, {}},
          {std::nullopt,                  // no element for the window
           probe_fails,                   // the probe fails
           group({group({}, 50020)}),     // no edit at all
           group({unnamed, unnamed}),     // edits, none named: the form window
           form("suivant")});
  // The fifth window holds a valid form, so its names would appear here if the walk went on past
  // the fourth.
  EXPECT_EQ(listed_names(), (std::vector<std::string>{std::string(kNoFormFieldText)}));
}

TEST_F(FormFields, OnlyTheFirstSixtyFourWindowsAreExamined) {
  for (const std::size_t in_front : {std::size_t{62}, std::size_t{63}}) {
    control_ = desktop::make_desktop_model();
    std::vector<WindowDesc> windows(in_front + 1);
    // The windows in front have an element but no edit, so the walk examines each one and
    // continues.
    std::vector<std::optional<uia::ElementDescription>> trees(in_front + 1, group({}));
    trees.back() = form("loin");
    arrange(windows, trees);
    const auto names = listed_names();
    // The program's window counts: with 62 in front the form is the 64th window examined.
    if (in_front == 62) {
      EXPECT_EQ(names, (std::vector<std::string>{"Nom loin", "Prénom loin"}));
    } else {
      // With 63 in front the form is the 65th window and stays unseen. The text is the one for no
      // form window, not the one for a form without usable fields.
      EXPECT_EQ(names, (std::vector<std::string>{std::string(kNoFormWindowText)}));
    }
  }
}

TEST_F(FormFields, FailuresOfTheScanReachTheCallerWithTheirText) {
  const auto windows = arrange({{}}, {form("x")});
  // The form is already on screen here; the refusal comes from the absence of an earlier list.
  EXPECT_EQ(fill_form_fields(cx(), {{0, "a"}}).error(), kNoScanText) << "a fill writes only where a list scanned";
  ASSERT_TRUE(list_form_fields(cx()));
  auto walk_fails = form("x");
  walk_fails.find_all_error = "accès refusé";
  uia_.set_window_tree(desktop::to_integer(windows[0]), walk_fails);
  EXPECT_EQ(list_form_fields(cx()).error(), std::string(kFormReadPrefix) + "accès refusé");
  // The fill reads the form again before it writes, so it meets the same error. The list that
  // failed just above did not discard the earlier scan, or the text would be kNoScanText.
  EXPECT_EQ(fill_form_fields(cx(), {{0, "a"}}).error(), std::string(kFormReadPrefix) + "accès refusé");

  uia_.set_condition_error("propriété inconnue");
  EXPECT_EQ(list_form_fields(cx()).error(), std::string(kBadConditionPrefix) + "propriété inconnue");
  uia_.set_condition_error(std::nullopt);

  uia_.set_creation_fails(true);
  EXPECT_EQ(list_form_fields(cx()).error(), std::string(kUiaUnavailablePrefix) + "UI Automation unavailable");
  // UI Automation still cannot be created at this point, so the 0 shows that an empty fill returns
  // before it needs it.
  EXPECT_EQ(fill_form_fields(cx(), {}).value(), 0u) << "an empty fill scans nothing";
  uia_.set_creation_fails(false);

  control_ = desktop::make_desktop_model();  // nothing in front at all
  EXPECT_EQ(list_form_fields(cx()).error(), kNoForegroundText);
}

TEST_F(FormFields, FillWritesEachValueByIndexThroughTheValuePattern) {
  std::map<std::string, std::vector<std::string>> writes;
  std::vector<std::uint64_t> threads;
  auto writable = [&](std::string name) {
    auto e = edit(name, "");
    // The name is captured by copy because the parameter of `writable` is gone when the fill calls
    // this. The two records are captured by reference and must outlive the fill.
    e.on_set_value = [&, name](const std::string& text) -> std::expected<void, std::string> {
      writes[name].push_back(text);
      threads.push_back(core::current_thread_id());
      return {};
    };
    return e;
  };
  auto read_only = edit("Âge", "");
  read_only.on_set_value = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected<std::string>("champ en lecture seule");
  };
  auto no_pattern = edit("Sexe", "");
  no_pattern.has_value_pattern = false;
  arrange({{}}, {group({writable("Nom"), read_only, writable("Ville"), no_pattern})});
  ASSERT_TRUE(list_form_fields(cx()));

  // Values are applied in the order given, and the count is of writes, not of distinct fields: two
  // for field 0 and one for field 2 make 3.
  auto written = fill_form_fields(cx(), {{2, "Paris"}, {0, "Dupont\nJean"}, {0, "Martin"}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 3u);
  EXPECT_EQ(writes["Nom"], (std::vector<std::string>{"Dupont\nJean", "Martin"})) << "written twice, the last stays";
  EXPECT_EQ(writes["Ville"], (std::vector<std::string>{"Paris"}));
  for (auto id : threads) EXPECT_NE(id, core::current_thread_id()) << "the fill runs on a thread of its own";

  writes.clear();
  // A failure does not undo what came before: field 0 keeps "a", field 1 refuses, and field 2 is
  // not reached.
  EXPECT_EQ(fill_form_fields(cx(), {{0, "a"}, {1, "40"}, {2, "b"}}).error(),
            "Écriture impossible dans le champ 1 : champ en lecture seule");
  EXPECT_EQ(writes["Nom"], (std::vector<std::string>{"a"}));
  EXPECT_TRUE(writes["Ville"].empty()) << "values after the failure are not tried";

  EXPECT_EQ(fill_form_fields(cx(), {{3, "F"}}).error(), "Le champ 3 n'accepte pas de saisie : Pointeur non valide");
  // The four fields have indexes 0 to 3, so 4 is the first index out of range.
  EXPECT_EQ(fill_form_fields(cx(), {{4, "x"}}).error(),
            "Champ 4 introuvable : le formulaire affiché n'est plus celui qui a été analysé.");
}

// The user lists the form, then goes to another application before the transfer: the fill
// writes nothing there (nor anywhere) and says why; once the form is back behind the program,
// it writes into the fields listed, and a form whose fields changed gets nothing.
TEST_F(FormFields, TheFillWritesOnlyIntoTheWindowAndFieldsItsListScanned) {
  // One record for the fields of every window, so a write that went astray would show up here
  // whichever window received it.
  std::vector<std::string> writes;
  auto recorded = [&](std::string name) {
    auto e = edit(name, "");
    e.on_set_value = [&, name](const std::string& text) -> std::expected<void, std::string> {
      writes.push_back(name + "=" + text);
      return {};
    };
    return e;
  };
  const auto windows = arrange({{}}, {group({recorded("Nom"), recorded("Prénom")})});
  ASSERT_TRUE(list_form_fields(cx()));

  desktop::ForeignWindowSpec editor;
  editor.pid = next_pid_++;
  editor.image_path = "C:\\Windows\\notepad.exe";
  editor.class_name = "Notepad";
  editor.title = "notes.txt - Bloc-notes";
  editor.rect = {0, 0, 800, 600};
  auto other = control_->create_foreign_window(editor);
  ASSERT_TRUE(other);
  // The editor has an edit at index 0, so a fill that went by index alone would put "DUPONT" into
  // it.
  uia_.set_window_tree(desktop::to_integer(*other), group({recorded("Texte")}));
  ASSERT_TRUE(control_->activate(*other));
  EXPECT_EQ(fill_form_fields(cx(), {{0, "DUPONT"}}).error(), kScannedWindowNotInFrontText);
  EXPECT_TRUE(writes.empty());

  ASSERT_TRUE(control_->activate(windows[0]));
  // No new list is made: the refused fill left the first scan usable. The values go in as given,
  // field 1 before field 0.
  EXPECT_EQ(fill_form_fields(cx(), {{1, "Jean"}, {0, "DUPONT"}}).value(), 2u);
  EXPECT_EQ(writes, (std::vector<std::string>{"Prénom=Jean", "Nom=DUPONT"}));

  // The same browser window shows another patient's form, with the same fields: nothing lands.
  writes.clear();
  const std::string title = control_->desktop().window_text(windows[0]);
  // The title is the one thing that changes; the window handle and the fields stay the same. The
  // refusal thus rests on the title.
  ASSERT_TRUE(control_->desktop().set_window_text(windows[0], "Dossier de MARTIN Paul - Navigateur"));
  EXPECT_EQ(fill_form_fields(cx(), {{0, "DUPONT"}}).error(), kScannedPageChangedText);
  EXPECT_TRUE(writes.empty());
  // Put back so that the next refusal can come from the changed fields alone.
  ASSERT_TRUE(control_->desktop().set_window_text(windows[0], title));

  writes.clear();
  // Index 0 was "Nom" and is now "Ville"; index 1 was "Prénom" and is now "Nom". Both indexes
  // still exist, so a check of the range would not notice the change.
  uia_.set_window_tree(desktop::to_integer(windows[0]), group({recorded("Ville"), recorded("Nom")}));
  EXPECT_EQ(fill_form_fields(cx(), {{1, "x"}, {0, "DUPONT"}}).error(),
            "Champ 1 introuvable : le formulaire affiché n'est plus celui qui a été analysé.");
  EXPECT_TRUE(writes.empty()) << "nothing is written into a form that changed";
}

TEST_F(FormFields, AThreadThatEndsAbnormallyInterruptsTheCommand) {
  auto e = edit("Nom", "");
  e.on_set_value = [](const std::string&) -> std::expected<void, std::string> { core::panic("élément invalide"); };
  arrange({{}}, {group({e})});
  ASSERT_TRUE(list_form_fields(cx()));
  // The hook is replaced for the deliberate panic and put back afterwards. The check in between is
  // an EXPECT, so a mismatch still lets the test reach the restoration.
  const auto previous = core::set_panic_hook({});
  EXPECT_EQ(fill_form_fields(cx(), {{0, "x"}}).error(), kScanInterruptedText);
  core::set_panic_hook(previous);
}

}  // namespace
}  // namespace tevra::simulation::testing
