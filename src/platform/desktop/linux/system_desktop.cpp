// Linux has no desktop of the kind the program serves: the system's is the program's model.
#include "platform/desktop/desktop.hpp"

namespace tevra::platform::desktop {

Desktop& system_desktop() { return default_desktop(); }

}  // namespace tevra::platform::desktop
