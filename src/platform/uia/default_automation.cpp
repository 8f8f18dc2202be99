#include "platform/uia/automation.hpp"

namespace tevra::platform::uia {

// This system has no UI Automation of other applications: every probe goes to its other ways.
AutomationFactory default_automation() {
  return []() -> std::expected<std::unique_ptr<Automation>, std::string> {
    return std::unexpected<std::string>("UI Automation indisponible sur ce système");
  };
}

}  // namespace tevra::platform::uia
