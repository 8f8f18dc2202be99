#pragma once
// The UI Automation client: the entry points into other applications' element trees. A client is
// created per use, on the thread that uses it, and creating one can fail (no automation service).
//
// This header and element.hpp are the interface only; the build picks the implementation for the
// operating system (this folder's CMakeLists.txt). On Linux it is an in-process model
// (control.hpp), which tests drive and inspect.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/uia/element.hpp"
#include "platform/uia/variant.hpp"

namespace tevra::platform::uia {

class Automation {
 public:
  virtual ~Automation() = default;
  // The element that has the keyboard focus, in whatever application.
  virtual std::expected<ElementRef, std::string> focused_element() = 0;
  // The element of a window (a desktop window handle as its integer value).
  virtual std::expected<ElementRef, std::string> element_from_window(std::uint64_t window) = 0;
  // The element's parent in the control view; a null element at the root. A client that cannot
  // walk the tree fails.
  virtual std::expected<ElementRef, std::string> control_view_parent(const Element& element) {
    (void)element;
    return std::unexpected<std::string>("UIA tree walk not supported");
  }
  // A condition for find_first / find_all: the property (a system identifier) equals the value.
  virtual std::expected<ConditionRef, std::string> create_property_condition(int property_id, std::int32_t value) {
    (void)property_id, (void)value;
    return std::unexpected<std::string>("UIA conditions not supported");
  }
};

// Makes clients.
class AutomationSource {
 public:
  virtual ~AutomationSource() = default;
  virtual std::expected<std::unique_ptr<Automation>, std::string> create() = 0;
  // What serves the clients (the start-up log names it), or why none can be made.
  virtual std::expected<std::string, std::string> implementation() = 0;
};

// The program's automation service.
AutomationSource& default_automation();

// Property identifiers (system values), for `Element::current_property_value`.
namespace property {
inline constexpr int kProcessId = 30002;
inline constexpr int kControlType = 30003;
inline constexpr int kName = 30005;
inline constexpr int kIsKeyboardFocusable = 30009;
inline constexpr int kValueIsReadOnly = 30046;
}  // namespace property

// Makes a client for the calling thread (the form a dedicated watcher thread takes).
using AutomationFactory = std::function<std::expected<std::unique_ptr<Automation>, std::string>()>;

inline AutomationFactory default_automation_factory() {
  return [] { return default_automation().create(); };
}

}  // namespace tevra::platform::uia
