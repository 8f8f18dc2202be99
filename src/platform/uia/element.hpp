#pragma once
// UI Automation elements of other applications' windows, as the program reads them. Only what
// the callers use is here; every read can fail, as it can when the other application hangs, goes
// away or does not implement the property. An element is released when its handle is dropped.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uia/variant.hpp"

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
  // Writes the field's value as typing would not: the control takes the whole text at once (a
  // read-only field refuses it).
  virtual std::expected<void, std::string> set_value(std::string_view value) {
    (void)value;
    return std::unexpected<std::string>("UIA value pattern is read-only here");
  }
};

// The message of a pattern asked for and not offered (the system's "invalid pointer" text).
inline constexpr std::string_view kNoPatternText = "Pointeur non valide";

// How far below an element a search looks (system values).
enum class TreeScope : int { Element = 1, Children = 2, Descendants = 4, Subtree = 7 };

// A search condition made by the automation client (Automation::create_property_condition).
class Condition {
 public:
  virtual ~Condition() = default;
};
using ConditionRef = std::unique_ptr<Condition>;

class Element;
using ElementRef = std::unique_ptr<Element>;

// Control types (system values).
namespace control_type {
inline constexpr std::int32_t kButton = 50000;
inline constexpr std::int32_t kComboBox = 50003;
inline constexpr std::int32_t kEdit = 50004;
inline constexpr std::int32_t kCustom = 50025;
inline constexpr std::int32_t kText = 50020;
inline constexpr std::int32_t kDataGrid = 50028;
inline constexpr std::int32_t kDocument = 50030;
inline constexpr std::int32_t kWindow = 50032;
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
  // The screen rectangles of the range, four numbers per line of text (left, top, width,
  // height); fewer than four when the range is not on screen.
  virtual std::expected<std::vector<double>, std::string> bounding_rectangles() const {
    return std::unexpected<std::string>("UIA bounding rectangles not supported");
  }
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
  // Any property by its identifier (platform/uia/automation.hpp); an element that offers no other
  // property fails.
  virtual std::expected<Variant, std::string> current_property_value(int property_id) const {
    (void)property_id;
    return unsupported();
  }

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
  // The range of the whole text of its Text pattern; fails when it has no Text pattern.
  virtual std::expected<TextRangeRef, std::string> text_document_range() const { return unsupported(); }
  // The first element within `scope` that meets the condition, in tree order (null: none), and
  // all of them.
  virtual std::expected<ElementRef, std::string> find_first(const Condition& condition, TreeScope scope) const {
    (void)condition, (void)scope;
    return unsupported();
  }
  virtual std::expected<std::vector<ElementRef>, std::string> find_all(const Condition& condition,
                                                                       TreeScope scope) const {
    (void)condition, (void)scope;
    return unsupported();
  }

 private:
  static std::unexpected<std::string> unsupported() { return std::unexpected<std::string>("UIA property not supported"); }
};

}  // namespace tevra::platform::uia
