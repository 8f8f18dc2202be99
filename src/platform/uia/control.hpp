#pragma once
// Control of the in-process UI Automation model: the focused element and each window's element
// tree, as tests (and the program's stand-in run) describe them, and what tests read back. The
// back end's code never includes this header.
//
// An element is described by value: each property is either a value or, when unset, a read
// failure. An element handed out is a snapshot of its description; describing the desktop anew
// changes what the next reads of a client find, not elements already handed out.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uia/automation.hpp"
#include "platform/uia/element.hpp"

namespace tevra::platform::uia {

namespace model {
struct AutomationState;
}  // namespace model

// What happens to an element's application after the element was handed out; every element made
// from a description shares its description's fate.
struct ElementFate {
  // The element no longer exists (its window closed, its page changed): every read fails.
  std::atomic<bool> gone{false};
  // Its application stops answering: every read fails, as the Windows client answers a call that
  // overran its time limit (there the call itself is left to a thread of its own).
  std::atomic<bool> hung{false};
};

struct ElementDescription {
  std::optional<std::string> name;
  std::optional<std::string> automation_id;
  // Value pattern: absent (no pattern), or present with a value or a failing read.
  bool has_value_pattern = false;
  bool value_pattern_fails = false;  // get_pattern itself fails
  std::optional<std::string> value;  // unset: current_value fails
  std::optional<Rect> rect;
  // Runs when the element handed out is dropped.
  std::function<void()> on_release;

  // The focused-control properties. Each is also the answer of current_property_value for its
  // identifier (property::kProcessId, kControlType, kName, kIsKeyboardFocusable,
  // kValueIsReadOnly); any other identifier fails.
  std::optional<std::uint32_t> process_id;
  std::optional<std::int32_t> control_type;
  std::optional<std::string> class_name;
  std::optional<bool> enabled;
  std::optional<bool> keyboard_focusable;
  std::optional<bool> value_read_only;
  // The raw-view children (unset: the read fails). Each child's control-view parent is this
  // element unless the child names another.
  std::optional<std::vector<ElementDescription>> children;
  // The control-view parent (control_view_parent); none: the element is the root.
  std::shared_ptr<const ElementDescription> parent;

  // The Text pattern's selection: absent (no pattern), or its ranges, each with its text (unset:
  // the read fails) and the word around it.
  struct Range {
    std::optional<std::string> text;
    std::string word;
    std::optional<std::vector<double>> rects;  // unset: the read fails
  };
  std::optional<std::vector<Range>> selection;
  // With a Text pattern (a selection set): the document's whole text (unset: the read fails).
  std::optional<std::string> document_text;

  // Searches below the element fail (with this text each) instead of walking `children`. A
  // search looks at the descendants only and compares the condition's property as
  // current_property_value answers it.
  std::optional<std::string> find_first_error;
  std::optional<std::string> find_all_error;
  // What SetValue of the Value pattern does: unset, the write is refused (a read-only field);
  // otherwise the text goes to the function, whose answer is the write's.
  std::function<std::expected<void, std::string>(const std::string&)> on_set_value;
  // Set by a test to make the element go away or its application hang (none: neither happens).
  std::shared_ptr<ElementFate> fate;
};

// The automation service of the model. Clients read what is described at the moment they are
// asked, and may outlive the model.
class AutomationModel final : public AutomationSource {
 public:
  AutomationModel();
  ~AutomationModel() override;

  std::expected<std::unique_ptr<Automation>, std::string> create() override;
  std::expected<std::string, std::string> implementation() override;

  // Nothing focused (unset, the first state): focused_element fails.
  void set_focused(std::optional<ElementDescription> element);
  void set_window_tree(std::uint64_t window, ElementDescription root);
  // Clients cannot be made ("UI Automation unavailable").
  void set_creation_fails(bool fails);
  // Conditions cannot be made: each attempt fails with this text (nothing: they can).
  void set_condition_error(std::optional<std::string> error);
  // How many clients were made (tests check that a decision was made without automation).
  int clients_created() const;

 private:
  std::shared_ptr<model::AutomationState> state_;
};

// An element of the model on its own, for code that is handed elements.
ElementRef make_model_element(ElementDescription element);

// The model behind default_automation() (the stand-in run: nothing focused until described).
AutomationModel& default_automation_model();

}  // namespace tevra::platform::uia
