#pragma once
// The requests to end that a windowed Windows program gets as messages: WM_CLOSE (taskkill
// without /F, an installer closing the program) and the end of the session.
#include <functional>

namespace tevra::platform::system::win32 {

// Starts a thread owning a hidden top-level window of the process; each of those messages it
// receives calls `on_request` (on that thread). Once per process; later calls do nothing.
void watch_close_requests(std::function<void()> on_request);

}  // namespace tevra::platform::system::win32
