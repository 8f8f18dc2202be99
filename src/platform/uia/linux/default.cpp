// Linux has no UI Automation of the kind the program reads: the program's is the model.
#include "platform/uia/control.hpp"

namespace tevra::platform::uia {

AutomationSource& default_automation() { return default_automation_model(); }

}  // namespace tevra::platform::uia
