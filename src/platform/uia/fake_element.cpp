/*
 * Builds elements that answer reads from their own copy of a FakeElementProps description, where
 * an unset property becomes a failed read. Children and search results are new elements made from
 * the nested descriptions, and patterns and text ranges take copies too, so what is returned does
 * not depend on the element it came from. Searches go through search(), which checks the request
 * and then lets collect_matches walk the descriptions.
 */
#include "platform/uia/element.hpp"

#include "platform/uia/automation.hpp"

namespace tevra::platform::uia {
namespace {

std::unexpected<std::string> read_failure() { return std::unexpected<std::string>("UIA read failed"); }

// Holds its own value and write hook, so it stays usable after its element is dropped. A write
// only calls the hook: value_ is untouched, and current_value keeps returning what was described.
class FakeValuePattern final : public ValuePattern {
 public:
  FakeValuePattern(std::optional<std::string> value,
                   std::function<std::expected<void, std::string>(const std::string&)> on_set)
      : value_(std::move(value)), on_set_(std::move(on_set)) {}
  std::expected<std::string, std::string> current_value() const override {
    if (!value_) return read_failure();
    return *value_;
  }
  std::expected<void, std::string> set_value(std::string_view value) override {
    if (!on_set_) return std::unexpected<std::string>("UIA element is read-only");
    return on_set_(std::string(value));
  }

 private:
  std::optional<std::string> value_;
  std::function<std::expected<void, std::string>(const std::string&)> on_set_;
};

// Whether a described element meets the condition.
bool meets(const FakeElementProps& props, const FakePropertyCondition& condition) {
  // Only a control type condition can match. A condition on another property meets no element, and
  // an unset control type meets no condition, because an empty optional equals no value.
  return condition.property_id == property::kControlType && props.control_type == condition.value;
}

// The descendants of `props` that meet the condition, in tree order (depth first, each parent
// before its children); at most one when `first_only`.
void collect_matches(const FakeElementProps& props, const FakePropertyCondition& condition, bool first_only,
                     std::vector<ElementRef>& out) {
  // Unset children just end this branch of a search, whereas children() reports them as a failed
  // read.
  if (!props.children) return;
  for (const auto& child : *props.children) {
    // Tested before each child, so one match stops the walk at every level. With children A and C,
    // where A's child B and C both match, the first-only walk goes A, B, then returns before C and
    // yields B; the full walk yields B, C.
    if (first_only && !out.empty()) return;
    if (meets(child, condition)) out.push_back(make_fake_element(child));
    collect_matches(child, condition, first_only, out);
  }
}

template <class T>
std::expected<T, std::string> read(const std::optional<T>& value) {
  if (!value) return read_failure();
  return *value;
}

class FakeTextRange final : public TextRange {
 public:
  explicit FakeTextRange(FakeElementProps::Range range) : range_(std::move(range)) {}
  std::expected<std::string, std::string> text() const override { return read(range_.text); }
  std::expected<void, std::string> expand_to_word() override {
    // The text becomes readable even if it was unset before; the rectangles stay those of the
    // original range.
    range_.text = range_.word;
    return {};
  }
  std::expected<std::vector<double>, std::string> bounding_rectangles() const override { return read(range_.rects); }

 private:
  FakeElementProps::Range range_;
};

class FakeElement final : public Element {
 public:
  explicit FakeElement(FakeElementProps props) : props_(std::move(props)) {}
  ~FakeElement() override {
    // Runs once for each element built from this description, so a description handed out twice
    // runs its hook twice. The hook must not throw: an exception leaving a destructor ends the
    // program.
    if (props_.on_release) props_.on_release();
  }
  std::expected<std::string, std::string> current_name() const override {
    if (!props_.name) return read_failure();
    return *props_.name;
  }
  std::expected<std::string, std::string> current_automation_id() const override {
    if (!props_.automation_id) return read_failure();
    return *props_.automation_id;
  }
  std::expected<std::unique_ptr<ValuePattern>, std::string> get_pattern(int pattern_id) const override {
    // Comes before the identifier test, so this failure applies to whatever pattern is asked for.
    // Without it, an identifier other than the Value pattern's gives a null pattern, which is a
    // success and not an error.
    if (props_.value_pattern_fails) return read_failure();
    if (pattern_id != kValuePatternId || !props_.has_value_pattern) return std::unique_ptr<ValuePattern>();
    return std::make_unique<FakeValuePattern>(props_.value, props_.on_set_value);
  }
  std::expected<Rect, std::string> current_bounding_rectangle() const override {
    if (!props_.rect) return read_failure();
    return *props_.rect;
  }
  std::expected<std::uint32_t, std::string> current_process_id() const override { return read(props_.process_id); }
  std::expected<std::int32_t, std::string> current_control_type() const override { return read(props_.control_type); }
  std::expected<std::string, std::string> current_class_name() const override { return read(props_.class_name); }
  std::expected<bool, std::string> current_is_enabled() const override { return read(props_.enabled); }
  std::expected<bool, std::string> current_is_keyboard_focusable() const override {
    return read(props_.keyboard_focusable);
  }
  std::expected<bool, std::string> current_value_is_read_only() const override { return read(props_.value_read_only); }
  std::expected<std::vector<ElementRef>, std::string> children() const override {
    if (!props_.children) return read_failure();
    std::vector<ElementRef> out;
    for (const auto& child : *props_.children) out.push_back(make_fake_element(child));
    return out;
  }
  std::expected<ElementRef, std::string> find_first(const Condition& condition, TreeScope scope) const override {
    auto found = search(condition, scope, true);
    if (!found) return std::unexpected(found.error());
    // No match is a successful null element; callers must test the pointer as well as the result.
    if (found->empty()) return ElementRef();
    return std::move(found->front());
  }
  std::expected<std::vector<ElementRef>, std::string> find_all(const Condition& condition,
                                                               TreeScope scope) const override {
    return search(condition, scope, false);
  }
  std::expected<TextRangeRef, std::string> text_document_range() const override {
    // A set selection is what marks the Text pattern as present, so an empty list of ranges is
    // enough for the document range to be offered.
    if (!props_.selection) return std::unexpected<std::string>("UIA text pattern not supported");
    // The range has no rectangles, so bounding_rectangles fails on it; text() fails too when
    // document_text is unset.
    return std::make_unique<FakeTextRange>(FakeElementProps::Range{props_.document_text, {}, std::nullopt});
  }
  std::expected<std::vector<TextRangeRef>, std::string> text_selection() const override {
    if (!props_.selection) return std::unexpected<std::string>("UIA text pattern not supported");
    std::vector<TextRangeRef> out;
    for (const auto& range : *props_.selection) out.push_back(std::make_unique<FakeTextRange>(range));
    return out;
  }

 private:
  std::expected<std::vector<ElementRef>, std::string> search(const Condition& condition, TreeScope scope,
                                                             bool first_only) const {
    const auto& error = first_only ? props_.find_first_error : props_.find_all_error;
    // The described error wins over the checks below, whatever condition or scope is passed.
    if (error) return std::unexpected(*error);
    const auto* wanted = dynamic_cast<const FakePropertyCondition*>(&condition);
    if (!wanted) return std::unexpected<std::string>("UIA condition of another client");
    // The walk starts at the children and never tests the element itself, which is what
    // Descendants means; the other scopes are refused instead of being answered with the wrong
    // set.
    if (scope != TreeScope::Descendants) return std::unexpected<std::string>("UIA scope not supported here");
    std::vector<ElementRef> out;
    collect_matches(props_, *wanted, first_only, out);
    return out;
  }

  FakeElementProps props_;
};

}  // namespace

ElementRef make_fake_element(FakeElementProps props) { return std::make_unique<FakeElement>(std::move(props)); }

}  // namespace tevra::platform::uia
