#pragma once
// UI Automation elements of other applications' windows, as the program reads them. Only what
// the callers use is here; every read can fail, as it can when the other application hangs, goes
// away or does not implement the property. An element is released when its handle is dropped.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tevra::platform::uia {

// Pattern identifier of the Value pattern.
inline constexpr int kValuePatternId = 10002;

// A bounding rectangle in screen pixels.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

class ValuePattern {
 public:
  virtual ~ValuePattern() = default;
  virtual std::expected<std::string, std::string> current_value() const = 0;
};

class Element;
using ElementRef = std::unique_ptr<Element>;

// Control types (system values) that the paste-target tests tell apart.
namespace control_type {
inline constexpr std::int32_t kComboBox = 50003;
inline constexpr std::int32_t kEdit = 50004;
inline constexpr std::int32_t kCustom = 50025;
inline constexpr std::int32_t kDataGrid = 50028;
inline constexpr std::int32_t kDocument = 50030;
inline constexpr std::int32_t kPane = 50033;
}  // namespace control_type

// A span of an element's text (Text pattern).
class TextRange {
 public:
  virtual ~TextRange() = default;
  // The whole text of the range.
  virtual std::expected<std::string, std::string> text() const = 0;
  // Widens the range to the word around it.
  virtual std::expected<void, std::string> expand_to_word() = 0;
};
using TextRangeRef = std::unique_ptr<TextRange>;

class Element {
 public:
  virtual ~Element() = default;
  virtual std::expected<std::string, std::string> current_name() const = 0;
  virtual std::expected<std::string, std::string> current_automation_id() const = 0;
  // A null pattern means the element does not offer it.
  virtual std::expected<std::unique_ptr<ValuePattern>, std::string> get_pattern(int pattern_id) const = 0;
  virtual std::expected<Rect, std::string> current_bounding_rectangle() const = 0;

  // Properties of the focused control that decide whether it takes text. An element that does
  // not offer one fails the read.
  virtual std::expected<std::uint32_t, std::string> current_process_id() const { return unsupported(); }
  virtual std::expected<std::int32_t, std::string> current_control_type() const { return unsupported(); }
  virtual std::expected<std::string, std::string> current_class_name() const { return unsupported(); }
  virtual std::expected<bool, std::string> current_is_enabled() const { return unsupported(); }
  virtual std::expected<bool, std::string> current_is_keyboard_focusable() const { return unsupported(); }
  virtual std::expected<bool, std::string> current_value_is_read_only() const { return unsupported(); }
  // The element's children in the raw view, in order (a tree walker's first child, then its next
  // siblings).
  virtual std::expected<std::vector<ElementRef>, std::string> children() const { return unsupported(); }
  // The selected ranges of its Text pattern; fails when it has no Text pattern.
  virtual std::expected<std::vector<TextRangeRef>, std::string> text_selection() const { return unsupported(); }

 private:
  static std::unexpected<std::string> unsupported() { return std::unexpected<std::string>("UIA property not supported"); }
};

// In-process element that tests describe: each property is either a value or, when unset, a read
// failure. `on_release` runs when the element is dropped.
struct FakeElementProps {
  std::optional<std::string> name;
  std::optional<std::string> automation_id;
  // Value pattern: absent (no pattern), or present with a value or a failing read.
  bool has_value_pattern = false;
  bool value_pattern_fails = false;  // get_pattern itself fails
  std::optional<std::string> value;  // unset: current_value fails
  std::optional<Rect> rect;
  std::function<void()> on_release;

  // The focused-control properties and the raw-view children (unset: the read fails).
  std::optional<std::uint32_t> process_id;
  std::optional<std::int32_t> control_type;
  std::optional<std::string> class_name;
  std::optional<bool> enabled;
  std::optional<bool> keyboard_focusable;
  std::optional<bool> value_read_only;
  std::optional<std::vector<FakeElementProps>> children;
  // The Text pattern's selection: absent (no pattern), or its ranges, each with its text (unset:
  // the read fails) and the word around it.
  struct Range {
    std::optional<std::string> text;
    std::string word;
  };
  std::optional<std::vector<Range>> selection;
};

ElementRef make_fake_element(FakeElementProps props);

}  // namespace tevra::platform::uia
