/*
 * Runs the in-memory automation model through the calls a client of it makes. A nested
 * ElementDescription tree is installed for a window number, a client created from the model looks
 * up the root, and searches, child lists and parent walks start there. The second test needs
 * neither window nor client: it builds a lone element and reads it by property identifier.
 */
#include "platform/uia/control.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tevra::platform::uia {
namespace {

// A window's tree: a document holding a button and an edit, the edit holding a text.
ElementDescription window_tree() {
  ElementDescription text{.name = "Aide", .process_id = 42, .control_type = control_type::kText};
  ElementDescription edit{.name = "Nom", .process_id = 42, .control_type = control_type::kEdit,
                   .children = std::vector{text}};
  ElementDescription button{.name = "OK", .process_id = 7, .control_type = control_type::kButton};
  return {.name = "Dossier", .control_type = control_type::kDocument, .children = std::vector{button, edit}};
}

// Keeps two outcomes apart: "<null>" is no element at all, "<?>" an element whose name could not
// be read.
std::string name_of(const ElementRef& element) { return element ? element->current_name().value_or("<?>") : "<null>"; }

TEST(AutomationModel, ElementsFoundBelowAWindowWalkBackUpToItsRoot) {
  AutomationModel automation;
  automation.set_window_tree(3, window_tree());
  auto client = automation.create();
  ASSERT_TRUE(client);
  auto root = (*client)->element_from_window(3);
  ASSERT_TRUE(root);
  auto condition = (*client)->create_property_condition(property::kProcessId, 42);
  ASSERT_TRUE(condition);
  // Process 42 belongs to the edit and its text, while the button has 7, so two of the three
  // descendants match, the outer one first.
  auto found = (*root)->find_all(**condition, TreeScope::Descendants);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ(name_of((*found)[0]), "Nom");
  EXPECT_EQ(name_of((*found)[1]), "Aide");

  // Up from the innermost element: the edit, the document, then nothing above the root.
  std::vector<std::string> walked;
  ElementRef current = std::move((*found)[1]);
  // The null parent is recorded before it ends the loop, which is why two ancestors give three
  // entries.
  while (current) {
    auto parent = (*client)->control_view_parent(*current);
    ASSERT_TRUE(parent);
    walked.push_back(name_of(*parent));
    current = std::move(*parent);
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"Nom", "Dossier", "<null>"}));
  // The raw-view children have the same parent.
  auto children = (*root)->children();
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 2u);
  EXPECT_EQ(name_of(*(*client)->control_view_parent(*children->front())), "Dossier");
}

TEST(AutomationModel, PropertiesByIdentifierAnswerAsTheirTypedReads) {
  const auto element = make_model_element(
      {.name = "Nom", .process_id = 42, .control_type = control_type::kEdit, .keyboard_focusable = true});
  // Equality needs a successful read and the same held type: 42 has to arrive as a std::int32_t.
  EXPECT_EQ(element->current_property_value(property::kProcessId), (Variant{std::int32_t{42}}));
  EXPECT_EQ(element->current_property_value(property::kControlType), (Variant{control_type::kEdit}));
  EXPECT_EQ(element->current_property_value(property::kName), (Variant{std::string("Nom")}));
  EXPECT_EQ(element->current_property_value(property::kIsKeyboardFocusable), (Variant{true}));
  EXPECT_FALSE(element->current_property_value(property::kValueIsReadOnly)) << "unset: the read fails";
  EXPECT_FALSE(element->current_property_value(30000)) << "an identifier the model does not answer";
}

}  // namespace
}  // namespace tevra::platform::uia
