/*
 * Answers element, value-pattern and text-range calls from descriptions held in memory, with no
 * other process involved. Each element shares ownership of one ElementDescription, and a field
 * left absent there comes back as a read error. Children and search results are fresh copies of
 * nested descriptions, linked to their parent as they are handed out. Patterns and ranges copy
 * what they need but share the fate pointer, so a later change of fate also reaches objects a
 * caller already has. Reads, writes and searches look at that fate before anything else.
 */
#include "platform/uia/model/model.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tevra::platform::uia::model {
namespace {

std::unexpected<std::string> read_failure() { return std::unexpected<std::string>("UIA read failed"); }

// The failure every read of an element gets once its fate struck (none: the read goes on).
std::optional<std::unexpected<std::string>> struck(const std::shared_ptr<ElementFate>& fate) {
  // An element described without a fate can't be struck, so its reads depend on its fields alone.
  if (!fate) return std::nullopt;
  // Gone is tested before hung: when both are set, the caller is told that the element no longer
  // exists.
  if (fate->gone) return std::unexpected<std::string>("UIA element not available");
  if (fate->hung) return std::unexpected<std::string>("UIA provider does not answer");
  return std::nullopt;
}
// Returns from the method that uses it, so it must come before any other work there. The
// dereferenced failure is a std::unexpected, which converts to whatever expected type the method
// returns.
#define TEVRA_UIA_STRUCK(fate) \
  if (auto failed = struck(fate)) return *failed

template <class T>
std::expected<T, std::string> read(const std::optional<T>& value) {
  // Absent means that the read fails; a present but empty string is a successful answer.
  if (!value) return read_failure();
  return *value;
}

// A property as the system hands it over: a process id is a 32-bit signed value there.
template <class T, class As = T>
std::expected<Variant, std::string> read_variant(const std::optional<T>& value) {
  if (!value) return read_failure();
  // The cast picks the variant's alternative, which has no unsigned integer. A process id of
  // 4294967295 thus becomes -1, and a condition has to ask for it in that same signed form.
  return Variant{static_cast<As>(*value)};
}

// Works on copies taken when get_pattern made it. A write goes to the callback and leaves value_
// alone, so reading this same object afterwards still gives the earlier text.
class ModelValuePattern final : public ValuePattern {
 public:
  ModelValuePattern(std::optional<std::string> value,
                    std::function<std::expected<void, std::string>(const std::string&)> on_set,
                    std::shared_ptr<ElementFate> fate)
      : value_(std::move(value)), on_set_(std::move(on_set)), fate_(std::move(fate)) {}
  std::expected<std::string, std::string> current_value() const override {
    TEVRA_UIA_STRUCK(fate_);
    return read(value_);
  }
  std::expected<void, std::string> set_value(std::string_view value) override {
    TEVRA_UIA_STRUCK(fate_);
    // A description without a setter is how the model expresses a read-only element; calling the
    // empty function would throw instead.
    if (!on_set_) return std::unexpected<std::string>("UIA element is read-only");
    return on_set_(std::string(value));
  }

 private:
  std::optional<std::string> value_;
  std::function<std::expected<void, std::string>(const std::string&)> on_set_;
  std::shared_ptr<ElementFate> fate_;
};

// Owns its copy of the range, so expanding it changes neither the description nor other ranges
// made from it.
class ModelTextRange final : public TextRange {
 public:
  ModelTextRange(ElementDescription::Range range, std::shared_ptr<ElementFate> fate)
      : range_(std::move(range)), fate_(std::move(fate)) {}
  std::expected<std::string, std::string> text() const override {
    TEVRA_UIA_STRUCK(fate_);
    return read(range_.text);
  }
  std::expected<void, std::string> expand_to_word() override {
    TEVRA_UIA_STRUCK(fate_);
    // Only the text is replaced: the rectangles stay those of the range before expansion. A second
    // call changes nothing more, since the word itself is kept.
    range_.text = range_.word;
    return {};
  }
  std::expected<std::vector<double>, std::string> bounding_rectangles() const override {
    TEVRA_UIA_STRUCK(fate_);
    return read(range_.rects);
  }

 private:
  ElementDescription::Range range_;
  std::shared_ptr<ElementFate> fate_;
};

// Serves both current_property_value and the search conditions, so a property missing from this
// switch can be neither read by id nor matched. It doesn't check the fate; callers do that where
// it matters.
std::expected<Variant, std::string> property_value(const ElementDescription& described, int property_id) {
  switch (property_id) {
    case property::kProcessId: return read_variant<std::uint32_t, std::int32_t>(described.process_id);
    case property::kControlType: return read_variant(described.control_type);
    case property::kName: return read_variant(described.name);
    case property::kIsKeyboardFocusable: return read_variant(described.keyboard_focusable);
    case property::kValueIsReadOnly: return read_variant(described.value_read_only);
    default: return std::unexpected<std::string>("UIA property not supported");
  }
}

bool meets(const ElementDescription& described, const PropertyCondition& condition) {
  const auto value = property_value(described, condition.property_id);
  // A property that can't be read counts as no match and doesn't stop the search. Equality also
  // compares the type held, so a bool true doesn't match a wanted 1.
  return value && *value == Variant{condition.value};
}

// A child of `parent` as the model hands it out: its control-view parent is `parent` unless it
// names another.
std::shared_ptr<const ElementDescription> placed(const ElementDescription& child, const std::shared_ptr<const ElementDescription>& parent) {
  // Copies the child because descriptions are shared as const. Each call gives a new object, so
  // the same child listed twice has two different descriptions behind it. The child's own fate is
  // copied too: it doesn't take over the parent's.
  auto described = std::make_shared<ElementDescription>(child);
  if (!described->parent) described->parent = parent;
  return described;
}

// The descendants of `described` that meet the condition, in tree order (depth first, each parent
// before its children); at most one when `first_only`.
void collect_matches(const std::shared_ptr<const ElementDescription>& described, const PropertyCondition& condition,
                     bool first_only, std::vector<ElementRef>& out) {
  // Here an absent child list just ends the branch, whereas children() reports it as a failed
  // read.
  if (!described->children) return;
  for (const auto& child : *described->children) {
    // This test ends the walk at every depth once a match is in. It relies on the caller passing
    // an empty vector.
    if (first_only && !out.empty()) return;
    auto node = placed(child, described);
    // Pushed before the recursion below, which puts a parent ahead of its descendants. With
    // first_only, that recursion then returns at its first child.
    if (meets(*node, condition)) out.push_back(make_element(node));
    collect_matches(node, condition, first_only, out);
  }
}

class ModelElement final : public Element {
 public:
  // The description must not be null: the destructor and the reads dereference it without a test.
  explicit ModelElement(std::shared_ptr<const ElementDescription> described) : described_(std::move(described)) {}
  ~ModelElement() override {
    // Runs once per element object, not once per description, so two elements made from one
    // description report two releases.
    if (described_->on_release) described_->on_release();
  }
  const std::shared_ptr<const ElementDescription>& described() const { return described_; }

  std::expected<std::string, std::string> current_name() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return read(described_->name);
  }
  std::expected<std::string, std::string> current_automation_id() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return read(described_->automation_id);
  }
  std::expected<std::unique_ptr<ValuePattern>, std::string> get_pattern(int pattern_id) const override {
    TEVRA_UIA_STRUCK(described_->fate);
    // Three outcomes are kept apart: an error when the lookup itself fails, a null pointer when
    // the element has no such pattern, and a pattern otherwise.
    if (described_->value_pattern_fails) return read_failure();
    if (pattern_id != kValuePatternId || !described_->has_value_pattern) return std::unique_ptr<ValuePattern>();
    return std::make_unique<ModelValuePattern>(described_->value, described_->on_set_value, described_->fate);
  }
  std::expected<Rect, std::string> current_bounding_rectangle() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return read(described_->rect);
  }
  std::expected<Variant, std::string> current_property_value(int property_id) const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return property_value(*described_, property_id);
  }
  std::expected<std::uint32_t, std::string> current_process_id() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return read(described_->process_id);
  }
  std::expected<std::int32_t, std::string> current_control_type() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return read(described_->control_type);
  }
  std::expected<std::string, std::string> current_class_name() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return read(described_->class_name);
  }
  std::expected<bool, std::string> current_is_enabled() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return read(described_->enabled);
  }
  std::expected<bool, std::string> current_is_keyboard_focusable() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return read(described_->keyboard_focusable);
  }
  std::expected<bool, std::string> current_value_is_read_only() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return read(described_->value_read_only);
  }
  std::expected<std::vector<ElementRef>, std::string> children() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    // An absent list is a failed read, while a present empty list gives an empty vector.
    if (!described_->children) return read_failure();
    std::vector<ElementRef> out;
    for (const auto& child : *described_->children) out.push_back(make_element(placed(child, described_)));
    return out;
  }
  std::expected<ElementRef, std::string> find_first(const Condition& condition, TreeScope scope) const override {
    TEVRA_UIA_STRUCK(described_->fate);
    auto found = search(condition, scope, true);
    if (!found) return std::unexpected(found.error());
    // Finding nothing is a success with a null reference, so callers must test the reference as
    // well as the expected.
    if (found->empty()) return ElementRef();
    return std::move(found->front());
  }
  std::expected<std::vector<ElementRef>, std::string> find_all(const Condition& condition,
                                                               TreeScope scope) const override {
    TEVRA_UIA_STRUCK(described_->fate);
    return search(condition, scope, false);
  }
  std::expected<TextRangeRef, std::string> text_document_range() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    // The presence of a selection, even an empty one, is what marks an element as having text;
    // document_text alone doesn't.
    if (!described_->selection) return std::unexpected<std::string>("UIA text pattern not supported");
    // This range has no word and no rectangles, so asking it for its rectangles is a failed read.
    return std::make_unique<ModelTextRange>(ElementDescription::Range{described_->document_text, {}, std::nullopt}, described_->fate);
  }
  std::expected<std::vector<TextRangeRef>, std::string> text_selection() const override {
    TEVRA_UIA_STRUCK(described_->fate);
    if (!described_->selection) return std::unexpected<std::string>("UIA text pattern not supported");
    std::vector<TextRangeRef> out;
    for (const auto& range : *described_->selection) out.push_back(std::make_unique<ModelTextRange>(range, described_->fate));
    return out;
  }

 private:
  std::expected<std::vector<ElementRef>, std::string> search(const Condition& condition, TreeScope scope,
                                                             bool first_only) const {
    // The described error comes before the checks of condition and scope, so it is returned
    // whatever the search asked for. Each kind of search has its own.
    const auto& error = first_only ? described_->find_first_error : described_->find_all_error;
    if (error) return std::unexpected(*error);
    const auto* wanted = dynamic_cast<const PropertyCondition*>(&condition);
    if (!wanted) return std::unexpected<std::string>("UIA condition of another client");
    if (scope != TreeScope::Descendants) return std::unexpected<std::string>("UIA scope not supported here");
    std::vector<ElementRef> out;
    // Below the starting element no fate is looked at: a struck descendant can still be found, and
    // its reads then fail.
    collect_matches(described_, *wanted, first_only, out);
    return out;
  }

  std::shared_ptr<const ElementDescription> described_;
};

#undef TEVRA_UIA_STRUCK

}  // namespace

ElementRef make_element(std::shared_ptr<const ElementDescription> described) {
  return std::make_unique<ModelElement>(std::move(described));
}

std::shared_ptr<const ElementDescription> spec_of(const Element& element) {
  // The cast tells the model's elements from those of another implementation. The pointer returned
  // shares ownership, so it stays valid after the element is destroyed.
  const auto* own = dynamic_cast<const ModelElement*>(&element);
  return own ? own->described() : nullptr;
}

}  // namespace tevra::platform::uia::model

namespace tevra::platform::uia {

ElementRef make_model_element(ElementDescription element) {
  return model::make_element(std::make_shared<const ElementDescription>(std::move(element)));
}

}  // namespace tevra::platform::uia
