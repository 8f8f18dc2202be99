#pragma once
// The requests to end that a windowed Windows program gets as messages: WM_CLOSE (taskkill
// without /F, an installer closing the program) and the end of the session.
#include <functional>

namespace tevra::platform::system::win32 {

// Starts a thread owning a hidden top-level window of the process; each of those messages it
// receives calls `on_request` (on that thread), except the session's end when a session-end
// handler is set (see set_session_end_handler). Once per process; later calls do nothing.
void watch_close_requests(std::function<void()> on_request);

// The program's close at the session's end, run on the window's thread before WM_ENDSESSION
// returns (the session, and the process with it, may end as soon as it does).
void set_session_end_handler(std::function<void()> handler);

}  // namespace tevra::platform::system::win32
