#pragma once
// The main window's close road: the first close request hides the window, releases the docking
// and saves the pending dictation on a thread of its own, for at most kCloseSaveLimit, before the
// process exits with code 0; later requests do nothing. The application's exit by any other road
// releases the docking on the way out.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "transcription/saves.hpp"
#include "core/thread_starter.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/cancel.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"  // the default save is a task-returning function

namespace tevra::services {

inline constexpr std::chrono::seconds kCloseSaveLimit{8};
inline constexpr int kCloseExitCode = 0;
// At the session's end the close runs before the main window answers (the session, and the
// process with it, may end as soon as it does): it is waited for this long at most, the save's
// limit and a margin for the pieces still queued.
inline constexpr std::chrono::seconds kEndSessionWaitLimit{10};
// What Windows shows beside the program while it holds the session's end up.
inline constexpr std::string_view kEndSessionBlockReason =
    "TevraDictée enregistre la dictée en cours avant la fermeture de la session.";

using CloseSave = std::function<runtime::Task<void>(platform::shell::AppHandle app, transcription::CloseSaveCells members)>;

struct CloseRoadOptions {
  CloseSave save = &transcription::save_on_close;
  // How the close-save thread starts; nothing: through the application's thread registry.
  core::ThreadStarter start_thread;
  // Cancelled once the close has run to the process's exit (which, in tests, may return).
  runtime::CancelSignal finished;
};

// `save` under the limit, counted from its first run; the outcome is printed and logged.
runtime::Task<void> save_on_close_with_timeout(runtime::Clock& clock, runtime::Task<void> save);

// The body of the close-save thread: the bounded save on the application's runtime, then the exit
// with code 0, also when the save was cut short by an internal fault.
void close_save_thread(const platform::shell::AppHandle& app, const transcription::CloseSaveCells& members, const CloseSave& save);

// The handler of every event of the main window; only the close request is handled.
void on_main_window_event(const platform::shell::AppHandle& app, const platform::shell::Window& window,
                          platform::shell::WindowEvent& event, std::atomic<bool>& close_once,
                          const transcription::CloseSaveCells& members, const CloseRoadOptions& options);

// Creates the close-once flag and registers the handler on "main", and the close at the session's
// end: the main window's kEndSession starts the close (as a close request would, once) and
// answers only once it has finished, within kEndSessionWaitLimit, giving the reason meanwhile.
// Returns that close for the system's own session-end message (platform::system::on_session_end);
// nothing without the window.
std::function<void()> register_main_window_close(const platform::shell::AppHandle& app, CloseRoadOptions options = {});

// The application's run-event handler: the event loop's exit releases the docking.
void on_run_event(const platform::shell::AppHandle& app, const platform::shell::RunEvent& event);

}  // namespace tevra::services
