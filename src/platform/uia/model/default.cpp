// On this machine the program's UI Automation is the model, with nothing focused until the
// stand-in run describes it.
#include "platform/uia/control.hpp"

namespace tevra::platform::uia {

AutomationModel& default_automation_model() {
  static AutomationModel instance;
  return instance;
}

AutomationSource& default_automation() { return default_automation_model(); }

}  // namespace tevra::platform::uia
