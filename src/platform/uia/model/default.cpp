// The model the program runs on where the system has no UI Automation of its own, with nothing
// focused until the stand-in run describes it.
#include "platform/uia/control.hpp"

namespace tevra::platform::uia {

AutomationModel& default_automation_model() {
  static AutomationModel instance;
  return instance;
}

}  // namespace tevra::platform::uia
