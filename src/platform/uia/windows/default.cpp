// The program's UI Automation on Windows: the system's client. It lives as long as the process,
// so that no call left running by an application that does not answer outlives what it uses.
#include "platform/uia/windows/win32_automation.hpp"

namespace tevra::platform::uia {

AutomationSource& default_automation() {
  static auto* const instance = new win32::Win32Automation();
  return *instance;
}

}  // namespace tevra::platform::uia
