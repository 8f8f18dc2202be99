/*
 * Serves the focused element, window elements and search conditions from descriptions that the
 * setters store in one FakeAutomation service. Clients made by create() keep no data of their own:
 * each call locks the service's mutex, looks up what is described at that moment and returns an
 * element built from a copy. Describing something later therefore changes the next lookup, not the
 * elements already returned.
 */
#include "platform/uia/automation.hpp"

namespace tevra::platform::uia {

class FakeAutomationClient final : public Automation {
 public:
  explicit FakeAutomationClient(FakeAutomation& service) : service_(service) {}
  std::expected<ElementRef, std::string> focused_element() override {
    std::lock_guard lock(service_.mutex_);
    if (!service_.focused_) return std::unexpected<std::string>("no focused element");
    return make_fake_element(*service_.focused_);
  }
  std::expected<ElementRef, std::string> element_from_window(std::uint64_t window) override {
    std::lock_guard lock(service_.mutex_);
    auto it = service_.windows_.find(window);
    if (it == service_.windows_.end()) return std::unexpected<std::string>("no element for this window");
    return make_fake_element(it->second);
  }
  std::expected<ConditionRef, std::string> create_property_condition(int property_id, std::int32_t value) override {
    std::lock_guard lock(service_.mutex_);
    if (service_.condition_error_) return std::unexpected(*service_.condition_error_);
    return std::make_unique<FakePropertyCondition>(property_id, value);
  }

 private:
  // Held by reference, so the service must outlive its clients; the one in default_automation() is
  // a function-local static and lasts until program exit.
  FakeAutomation& service_;
};

std::expected<std::unique_ptr<Automation>, std::string> FakeAutomation::create() {
  std::lock_guard lock(mutex_);
  if (creation_fails_) return std::unexpected<std::string>("UI Automation unavailable");
  // Counted after the failure check: two calls, the first made while creation_fails_ is set, leave
  // the count at 1.
  ++created_;
  return std::make_unique<FakeAutomationClient>(*this);
}

void FakeAutomation::set_focused(std::optional<FakeElementProps> props) {
  std::lock_guard lock(mutex_);
  focused_ = std::move(props);
}

void FakeAutomation::set_window_tree(std::uint64_t window, FakeElementProps root) {
  std::lock_guard lock(mutex_);
  // A window described twice keeps only the later tree.
  windows_[window] = std::move(root);
}

void FakeAutomation::set_creation_fails(bool fails) {
  std::lock_guard lock(mutex_);
  creation_fails_ = fails;
}

void FakeAutomation::set_condition_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  condition_error_ = std::move(error);
}

int FakeAutomation::clients_created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

AutomationSource& default_automation() {
  // Nothing is focused on the stand-in desktop until its control describes it.
  static FakeAutomation service;
  return service;
}

}  // namespace tevra::platform::uia
