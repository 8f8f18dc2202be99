// Linux has no desktop of the kind the program serves: the program's and the system's desktop are
// one model, with the system shell's own windows.
#include "platform/desktop/control.hpp"
#include "platform/desktop/desktop.hpp"

namespace tevra::platform::desktop {

Desktop& default_desktop() {
  static const std::unique_ptr<DesktopControl> instance = make_desktop_model(ModelSettings{.shell_windows = true});
  return instance->desktop();
}

Desktop& system_desktop() { return default_desktop(); }

}  // namespace tevra::platform::desktop
