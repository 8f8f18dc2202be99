#pragma once
// The UI Automation client: the entry points into other applications' element trees. A client is
// created per use, on the thread that uses it, and creating one can fail (no automation service).
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
};

// An in-process automation service that tests (and the stand-in run) describe: the focused
// element and each window's element tree. Clients read what is set at the moment they are asked.
class FakeAutomation final : public AutomationSource {
 public:
  std::expected<std::unique_ptr<Automation>, std::string> create() override;

  // Nothing focused (unset): focused_element fails.
  void set_focused(std::optional<FakeElementProps> props);
  void set_window_tree(std::uint64_t window, FakeElementProps root);
  void set_creation_fails(bool fails);
  // Conditions cannot be made: each attempt fails with this text (nothing: they can).
  void set_condition_error(std::optional<std::string> error);
  // How many clients were created (tests check that a decision was made without automation).
  int clients_created() const;

 private:
  friend class FakeAutomationClient;
  mutable std::mutex mutex_;
  std::optional<FakeElementProps> focused_;
  std::map<std::uint64_t, FakeElementProps> windows_;
  bool creation_fails_ = false;
  std::optional<std::string> condition_error_;
  int created_ = 0;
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
