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
};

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
    return std::unexpected<std::string>("UIA property not supported");
  }
};

using ElementRef = std::unique_ptr<Element>;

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
};

ElementRef make_fake_element(FakeElementProps props);

}  // namespace tevra::platform::uia
