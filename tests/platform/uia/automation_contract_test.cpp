// What the program expects of UI Automation, written once and run against each implementation:
// the model on every system, and on Windows the Win32 back end over the tests' own client object.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/uia/automation.hpp"
#include "platform/uia/control.hpp"
#include "tests/platform/uia/automation_traits.hpp"

namespace tevra::platform::uia::testing {
namespace {

// A new fixture is built for each test and implementation, so a test starts with its own source
// and nothing described. Traits has to be default constructible and offer source() and the set_
// methods used below. Test bodies reach the members through this->, since the base class depends
// on the type parameter.
template <class Traits>
class AutomationContract : public ::testing::Test {
 protected:
  // Reports a failed creation with EXPECT and returns null, because ASSERT cannot be used in a
  // function that returns a value. Callers have to ASSERT on the pointer before using it.
  std::unique_ptr<Automation> client() {
    auto made = traits_.source().create();
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }
  // The description is set before the client asks for the focus, and it replaces the one an
  // earlier call set. The client made here is destroyed on return, so the tests also require an
  // element to keep answering after its client is gone. Null stands for either failure, already
  // reported.
  ElementRef focused(ElementDescription described) {
    traits_.set_focused(std::move(described));
    auto client = this->client();
    if (!client) return nullptr;
    auto element = client->focused_element();
    EXPECT_TRUE(element) << element.error();
    return element ? std::move(*element) : nullptr;
  }

  Traits traits_;
};

#ifdef _WIN32
using Implementations = ::testing::Types<ModelTraits, Win32Traits>;
#else
using Implementations = ::testing::Types<ModelTraits>;
#endif
TYPED_TEST_SUITE(AutomationContract, Implementations);

// Gives a null element and an element whose name cannot be read different texts, so a list
// comparison tells the two apart.
std::string name_of(const ElementRef& element) { return element ? element->current_name().value_or("<?>") : "<null>"; }

std::vector<std::string> names_of(const std::vector<ElementRef>& elements) {
  std::vector<std::string> out;
  for (const auto& element : elements) out.push_back(name_of(element));
  return out;
}

// A form: a document holding a button and an edit, the edit holding a text and a second edit.
ElementDescription form_tree() {
  // Built from the innermost element outwards, because children are held by value and a later
  // change to inner would not reach the tree. Its children are left unset, which makes reading
  // them a failure rather than an empty list.
  ElementDescription inner{.name = "Prénom", .process_id = 42, .control_type = control_type::kEdit};
  ElementDescription text{.name = "Aide", .process_id = 42, .control_type = control_type::kText};
  ElementDescription edit{.name = "Nom", .process_id = 42, .control_type = control_type::kEdit,
                   .children = std::vector{text, inner}};
  // An empty list of children, not an unset one: the button answers that it has none. Its process
  // id differs from the 42 of the edit beside it, so that a search by process can leave it out.
  ElementDescription button{.name = "OK", .process_id = 7, .control_type = control_type::kButton,
                     .children = std::vector<ElementDescription>{}};
  return {.name = "Dossier", .control_type = control_type::kDocument, .children = std::vector{button, edit}};
}

TYPED_TEST(AutomationContract, TheFocusedElementAnswersEachPropertyAndAnUnsetOneFails) {
  // The false values matter: since an unset property fails, a described false has to come back as
  // an answer and not as an absence.
  auto element = this->focused({.name = "Compte rendu — Mme Lefèvre",
                                .automation_id = "cr-1",
                                .rect = Rect{10, 20, 310, 60},
                                .process_id = 4242,
                                .control_type = control_type::kEdit,
                                .class_name = "RichEdit20W",
                                .enabled = true,
                                .keyboard_focusable = false,
                                .value_read_only = false});
  ASSERT_TRUE(element);
  EXPECT_EQ(element->current_name(), "Compte rendu — Mme Lefèvre");
  EXPECT_EQ(element->current_automation_id(), "cr-1");
  EXPECT_EQ(element->current_class_name(), "RichEdit20W");
  EXPECT_EQ(element->current_process_id(), 4242u);
  EXPECT_EQ(element->current_control_type(), control_type::kEdit);
  EXPECT_EQ(element->current_is_enabled(), true);
  EXPECT_EQ(element->current_is_keyboard_focusable(), false);
  EXPECT_EQ(element->current_value_is_read_only(), false);
  EXPECT_EQ(element->current_bounding_rectangle(), (Rect{10, 20, 310, 60}));
  // Read by id, the same properties come back in a Variant, where the process id is a signed
  // 32-bit integer, unlike the unsigned 4242u above.
  EXPECT_EQ(element->current_property_value(property::kProcessId), (Variant{std::int32_t{4242}}));
  EXPECT_EQ(element->current_property_value(property::kControlType), (Variant{control_type::kEdit}));
  EXPECT_EQ(element->current_property_value(property::kName), (Variant{std::string("Compte rendu — Mme Lefèvre")}));
  EXPECT_EQ(element->current_property_value(property::kIsKeyboardFocusable), (Variant{false}));

  // Nothing described: every read fails, none answers a default.
  auto bare = this->focused({});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->current_name());
  EXPECT_FALSE(bare->current_automation_id());
  EXPECT_FALSE(bare->current_class_name());
  EXPECT_FALSE(bare->current_process_id());
  EXPECT_FALSE(bare->current_control_type());
  EXPECT_FALSE(bare->current_is_enabled());
  EXPECT_FALSE(bare->current_is_keyboard_focusable());
  EXPECT_FALSE(bare->current_value_is_read_only());
  EXPECT_FALSE(bare->current_bounding_rectangle());
  EXPECT_FALSE(bare->current_property_value(property::kControlType));
  EXPECT_FALSE(bare->children());
}

TYPED_TEST(AutomationContract, NothingFocusedAnUnknownWindowAndAClientThatCannotBeMadeFail) {
  auto client = this->client();
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->focused_element());
  EXPECT_FALSE(client->element_from_window(0x1234));
  // Set after the client exists: the failure has to reach a client already made.
  this->traits_.set_condition_fails();
  EXPECT_FALSE(client->create_property_condition(property::kControlType, control_type::kEdit));

  // A second instance, so that the refusal does not touch the fixture's own source, which the last
  // line still expects to name its implementation.
  TypeParam broken;
  broken.set_creation_fails();
  auto refused = broken.source().create();
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_FALSE(broken.source().implementation());
  EXPECT_TRUE(this->traits_.source().implementation());
}

TYPED_TEST(AutomationContract, TheValuePatternReadsAndWritesAndAFieldWithoutOneOrReadOnlyRefuses) {
  std::vector<std::string> written;
  auto field = this->focused({.has_value_pattern = true,
                              .value = "Toux sèche",
                              .on_set_value = [&](const std::string& text) -> std::expected<void, std::string> {
                                // Recorded before the refusal, so the list checked below holds the
                                // accepted text and the refused one, and shows that both writes
                                // reached the provider.
                                written.push_back(text);
                                if (text == "refusé") return std::unexpected<std::string>("no");
                                return {};
                              }});
  ASSERT_TRUE(field);
  auto pattern = field->get_pattern(kValuePatternId);
  ASSERT_TRUE(pattern) << pattern.error();
  ASSERT_TRUE(*pattern);
  EXPECT_EQ((*pattern)->current_value(), "Toux sèche");
  EXPECT_TRUE((*pattern)->set_value("Température : 38,5 °C, œdème"));
  EXPECT_FALSE((*pattern)->set_value("refusé")) << "the provider's refusal is a failure";
  EXPECT_EQ(written, (std::vector<std::string>{"Température : 38,5 °C, œdème", "refusé"}));
  // A success holding a null pattern means that the element does not offer it; a failed result is
  // kept for a read that went wrong.
  auto other = field->get_pattern(10014);
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other) << "only the Value pattern is handed out";

  struct Case {
    const char* what;
    ElementDescription described;
    bool pattern_read;  // get_pattern answers (with or without a pattern)
    bool has_pattern;
  };
  const Case cases[] = {
      {"no pattern", {}, true, false},
      {"the pattern's read fails", {.has_value_pattern = true, .value_pattern_fails = true}, false, false},
      {"read-only, unreadable value", {.has_value_pattern = true}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto element = this->focused(c.described);
    ASSERT_TRUE(element);
    auto got = element->get_pattern(kValuePatternId);
    ASSERT_EQ(got.has_value(), c.pattern_read);
    // A row stops at the first level it expects to be missing, so only the last one, with neither
    // value nor callback described, gets to the reads below.
    if (!got) continue;
    ASSERT_EQ(static_cast<bool>(*got), c.has_pattern);
    if (!*got) continue;
    EXPECT_FALSE((*got)->current_value());
    EXPECT_FALSE((*got)->set_value("x"));
  }
}

TYPED_TEST(AutomationContract, TheTreeIsWalkedDownItsChildrenAndUpItsControlViewParentsAndEachElementIsReleased) {
  // Outlives the inner block, whose end drops the client and the elements before the final count
  // is taken. Atomic, so the count holds whichever thread drops them.
  std::atomic<int> released{0};
  ElementDescription tree = form_tree();
  // Set on the root alone: form_tree leaves the children without a callback, so the count moves
  // only when an element for the document is dropped.
  tree.on_release = [&] { ++released; };
  this->traits_.set_window_tree(3, tree);
  {
    auto client = this->client();
    ASSERT_TRUE(client);
    auto root = client->element_from_window(3);
    ASSERT_TRUE(root) << root.error();
    auto children = (*root)->children();
    ASSERT_TRUE(children) << children.error();
    EXPECT_EQ(names_of(*children), (std::vector<std::string>{"OK", "Nom"}));
    auto grandchildren = (*children)[1]->children();
    ASSERT_TRUE(grandchildren);
    EXPECT_EQ(names_of(*grandchildren), (std::vector<std::string>{"Aide", "Prénom"}));
    auto leaves = (*children)[0]->children();
    ASSERT_TRUE(leaves) << "an element without children has none";
    EXPECT_TRUE(leaves->empty());

    std::vector<std::string> walked;
    // Starts at "Prénom", the deepest level: its parents are "Nom", then "Dossier", then none. The
    // top is reported as a success holding null, which ends the loop, while a failed step stops
    // the test.
    ElementRef current = std::move((*grandchildren)[1]);
    while (current) {
      auto parent = client->control_view_parent(*current);
      ASSERT_TRUE(parent) << parent.error();
      walked.push_back(name_of(*parent));
      current = std::move(*parent);
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"Nom", "Dossier", "<null>"}));
    // Each move in the loop drops the element it replaces, and "Dossier" goes last, when null is
    // stored. A lower bound leaves an implementation free to make more than one object for the
    // same element.
    EXPECT_GE(released.load(), 1) << "the root walked up to was released once dropped";
  }
  EXPECT_GE(released.load(), 2) << "the window's element too";
}

TYPED_TEST(AutomationContract, SearchesFindDescendantsInTreeOrderAndTheirFailuresFail) {
  this->traits_.set_window_tree(5, form_tree());
  auto client = this->client();
  ASSERT_TRUE(client);
  auto root = client->element_from_window(5);
  ASSERT_TRUE(root);
  auto edits = client->create_property_condition(property::kControlType, control_type::kEdit);
  ASSERT_TRUE(edits) << edits.error();
  auto first = (*root)->find_first(**edits, TreeScope::Descendants);
  ASSERT_TRUE(first) << first.error();
  // "Nom" encloses the other edit, and an element comes before its own children.
  EXPECT_EQ(name_of(*first), "Nom");
  auto all = (*root)->find_all(**edits, TreeScope::Descendants);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(names_of(*all), (std::vector<std::string>{"Nom", "Prénom"}));
  auto of_pid = client->create_property_condition(property::kProcessId, 42);
  ASSERT_TRUE(of_pid);
  EXPECT_EQ(names_of(*(*root)->find_all(**of_pid, TreeScope::Descendants)),
            (std::vector<std::string>{"Nom", "Aide", "Prénom"}));

  auto none = client->create_property_condition(property::kControlType, control_type::kDataGrid);
  ASSERT_TRUE(none);
  // No match is a success, with null for find_first and an empty list for find_all, which keeps it
  // apart from the failing page below.
  auto nothing = (*root)->find_first(**none, TreeScope::Descendants);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  auto empty = (*root)->find_all(**none, TreeScope::Descendants);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  ElementDescription failing = form_tree();
  // The errors sit on the document, where the searches start. Its tree still holds both edits, so
  // a failure here cannot be mistaken for a missing match.
  failing.find_first_error = "page en cours de chargement";
  failing.find_all_error = "page en cours de chargement";
  this->traits_.set_window_tree(6, failing);
  auto broken = client->element_from_window(6);
  ASSERT_TRUE(broken);
  EXPECT_FALSE((*broken)->find_first(**edits, TreeScope::Descendants));
  EXPECT_FALSE((*broken)->find_all(**edits, TreeScope::Descendants));
}

TYPED_TEST(AutomationContract, TheTextPatternGivesTheSelectionItsWordAndRectanglesAndTheDocumentsText) {
  // The selected text is empty, as at a caret, while the word is not, so the change made by
  // expand_to_word shows. The four numbers are the left, top, width and height of one rectangle.
  auto editor = this->focused({.selection = std::vector<ElementDescription::Range>{
                                   {.text = "", .word = "pneumopathie", .rects = std::vector<double>{120, 340, 96, 18}}},
                               .document_text = "Suspicion de pneumopathie "});
  ASSERT_TRUE(editor);
  auto selection = editor->text_selection();
  ASSERT_TRUE(selection) << selection.error();
  ASSERT_EQ(selection->size(), 1u);
  auto& range = *selection->front();
  EXPECT_EQ(range.text(), "");
  ASSERT_TRUE(range.expand_to_word());
  EXPECT_EQ(range.text(), "pneumopathie");
  EXPECT_EQ(range.bounding_rectangles(), (std::vector<double>{120, 340, 96, 18}));
  auto document = editor->text_document_range();
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ((*document)->text(), "Suspicion de pneumopathie ");

  // One range with nothing described in it: the selection itself can be read, but text and
  // rectangles fail on the range.
  auto unreadable = this->focused({.selection = std::vector<ElementDescription::Range>{{}}});
  ASSERT_TRUE(unreadable);
  auto ranges = unreadable->text_selection();
  ASSERT_TRUE(ranges);
  ASSERT_EQ(ranges->size(), 1u);
  EXPECT_FALSE(ranges->front()->text());
  EXPECT_FALSE(ranges->front()->bounding_rectangles());
  EXPECT_FALSE((*unreadable->text_document_range())->text());

  auto plain = this->focused({.name = "Bouton"});
  ASSERT_TRUE(plain);
  // Without a described selection the element has no Text pattern and both reads fail, unlike a
  // missing Value pattern, which is a success holding null.
  EXPECT_FALSE(plain->text_selection()) << "no Text pattern";
  EXPECT_FALSE(plain->text_document_range());
}

// Each read of an element, for the fates that strike it.
std::vector<std::pair<const char*, bool>> reads_of(const Element& element, Automation& client) {
  // Only success is noted in the list, so a null pattern would count as an answer; the test that
  // uses this function checks the pointer separately.
  auto pattern = element.get_pattern(kValuePatternId);
  return {
      {"name", element.current_name().has_value()},
      {"automation id", element.current_automation_id().has_value()},
      {"class", element.current_class_name().has_value()},
      {"process id", element.current_process_id().has_value()},
      {"control type", element.current_control_type().has_value()},
      {"enabled", element.current_is_enabled().has_value()},
      {"property", element.current_property_value(property::kName).has_value()},
      {"rectangle", element.current_bounding_rectangle().has_value()},
      {"value pattern", pattern.has_value()},
      {"children", element.children().has_value()},
      {"selection", element.text_selection().has_value()},
      {"parent", client.control_view_parent(element).has_value()},
  };
}

ElementDescription fated(std::shared_ptr<ElementFate> fate) {
  // form_tree supplies the name, control type and children; the rest fills what reads_of asks for,
  // so each read answers until the fate strikes and a later failure can be put down to it.
  ElementDescription described = form_tree();
  described.automation_id = "f";
  described.class_name = "Chrome_RenderWidgetHostHWND";
  described.process_id = 9;
  described.enabled = true;
  described.rect = Rect{0, 0, 5, 5};
  described.has_value_pattern = true;
  described.selection = std::vector<ElementDescription::Range>{{.text = "a"}};
  described.fate = std::move(fate);
  return described;
}

TYPED_TEST(AutomationContract, AnElementThatWentAwayOrWhoseApplicationHangsFailsEveryReadAndOthersStillAnswer) {
  auto client = this->client();
  ASSERT_TRUE(client);
  for (const bool hangs : {false, true}) {
    SCOPED_TRACE(hangs ? "hung" : "gone");
    auto fate = std::make_shared<ElementFate>();
    this->traits_.set_window_tree(8, fated(fate));
    auto element = client->element_from_window(8);
    ASSERT_TRUE(element) << element.error();
    for (const auto& [what, answered] : reads_of(**element, *client)) EXPECT_TRUE(answered) << what;
    // Taken before the fate strikes, since a pattern already held has to fail as well.
    auto pattern = (*element)->get_pattern(kValuePatternId);
    ASSERT_TRUE(pattern && *pattern);

    (hangs ? fate->hung : fate->gone) = true;
    if (hangs) {
      // One read: each waits its limit on Windows.
      EXPECT_FALSE((*element)->current_name());
      EXPECT_FALSE((*pattern)->current_value());
    } else {
      for (const auto& [what, answered] : reads_of(**element, *client)) EXPECT_FALSE(answered) << what;
      EXPECT_FALSE((*pattern)->current_value());
      EXPECT_FALSE((*pattern)->set_value("x"));
    }
    // The rest of the desktop still answers meanwhile.
    auto other = this->focused({.name = "Autre"});
    // This element has no fate of its own. An implementation that let the hung call block its
    // other calls would fail here.
    ASSERT_TRUE(other);
    EXPECT_EQ(other->current_name(), "Autre");
    // Lets a provider still waiting on the hung element finish. In the "gone" pass it changes
    // nothing.
    fate->hung = false;
  }
}

}  // namespace
}  // namespace tevra::platform::uia::testing
