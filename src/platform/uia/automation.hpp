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

#include "platform/uia/element.hpp"

namespace tevra::platform::uia {

class Automation {
 public:
  virtual ~Automation() = default;
  // The element that has the keyboard focus, in whatever application.
  virtual std::expected<ElementRef, std::string> focused_element() = 0;
  // The element of a window (a desktop window handle as its integer value).
  virtual std::expected<ElementRef, std::string> element_from_window(std::uint64_t window) = 0;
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
  // How many clients were created (tests check that a decision was made without automation).
  int clients_created() const;

 private:
  friend class FakeAutomationClient;
  mutable std::mutex mutex_;
  std::optional<FakeElementProps> focused_;
  std::map<std::uint64_t, FakeElementProps> windows_;
  bool creation_fails_ = false;
  int created_ = 0;
};

// The program's automation service.
AutomationSource& default_automation();

}  // namespace tevra::platform::uia
