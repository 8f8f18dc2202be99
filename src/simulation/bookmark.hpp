#pragma once
// Field navigation in the foreground application, for the microphone's next and previous
// buttons: to the next (or previous) field of a form by Tab (Shift+Tab).
#include "core/result.hpp"

namespace tevra::platform::desktop {
class Desktop;
}

namespace tevra::simulation {

// Moves to the next field of the foreground application. Gives the keyboard's failure text.
Result<void> navigate_bookmark_next(platform::desktop::Desktop& desktop);
// The same towards the previous field.
Result<void> navigate_bookmark_prev(platform::desktop::Desktop& desktop);

}  // namespace tevra::simulation
