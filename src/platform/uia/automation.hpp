#pragma once
// The UI Automation client of one thread: the element with the keyboard focus and the walk up the
// control view. A client is made for the thread that uses it (it joins the thread to the
// multithreaded COM apartment) and is used on that thread only.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/uia/element.hpp"
#include "platform/uia/variant.hpp"

namespace tevra::platform::uia {

// Property identifiers (system values).
namespace property {
inline constexpr int kProcessId = 30002;
inline constexpr int kControlType = 30003;
inline constexpr int kName = 30005;
inline constexpr int kIsKeyboardFocusable = 30009;
inline constexpr int kValueIsReadOnly = 30046;
}  // namespace property

// Control type identifiers (system values).
namespace control_type {
inline constexpr std::int32_t kButton = 50000;
inline constexpr std::int32_t kComboBox = 50003;
inline constexpr std::int32_t kEdit = 50004;
inline constexpr std::int32_t kText = 50020;
inline constexpr std::int32_t kCustom = 50025;
inline constexpr std::int32_t kDocument = 50030;
inline constexpr std::int32_t kWindow = 50032;
inline constexpr std::int32_t kPane = 50033;
}  // namespace control_type

class Automation {
 public:
  virtual ~Automation() = default;
  virtual std::expected<ElementRef, std::string> focused_element() = 0;
  // The element's parent in the control view; a null element at the root.
  virtual std::expected<ElementRef, std::string> control_view_parent(const Element& element) = 0;
};

// Makes a client for the calling thread.
using AutomationFactory = std::function<std::expected<std::unique_ptr<Automation>, std::string>()>;

// The machine's UI Automation.
AutomationFactory default_automation();

// An element tree that tests describe and change between probes: each node's properties (an
// absent one fails to read), its bounding rectangle and its parent.
struct FakeUiaNode {
  std::map<int, Variant> properties;
  std::optional<Rect> rect;
  std::optional<std::size_t> parent;  // index in the tree's nodes
};
struct FakeUiaTree {
  std::mutex mutex;
  std::vector<FakeUiaNode> nodes;
  std::optional<std::size_t> focused;  // nothing: the focused-element read fails
  bool client_fails = false;
  std::size_t clients_made = 0;
};
AutomationFactory fake_automation(std::shared_ptr<FakeUiaTree> tree);

}  // namespace tevra::platform::uia
