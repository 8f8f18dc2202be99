#pragma once
// What the shell's event loop takes from the operating system: how the main thread waits for
// queued work and is woken for it, and where tray icons and global shortcuts meet the system.
//
// The queue itself is the application core's, one for every system (state.hpp): posting puts
// work on it and wakes the loop; the loop runs it in order on the main thread. The in-process
// loop (model/main_loop.cpp) waits on a condition variable and keeps trays and shortcuts as
// records the control drives; the Win32 loop (windows/) reads the main thread's messages, so that
// windows, hooks, hot keys and the tray icon made on that thread get theirs.
#include <cstdint>
#include <memory>

#include "platform/shell/tray.hpp"
#include "vocabulary/result.hpp"

namespace tevra::platform::desktop {
class Desktop;
}

namespace tevra::platform::shell {

struct AppCore;
struct TrayState;

class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // From any thread, once work was queued or the loop has ended: the main thread looks at the
  // queue.
  virtual void wake() = 0;
  // On the main thread: runs the queued work as it comes until the loop has ended.
  virtual void run() = 0;

  // Claims the combination from the system, under the id of its record (the application's own
  // registrations were checked before). Fails when another program holds it.
  virtual Result<void> claim_shortcut(const Shortcut& shortcut, std::uint32_t id) = 0;
  // Shows a new tray icon (its record is complete), or the changed image of one.
  virtual Result<void> add_tray(const std::shared_ptr<TrayState>& tray) = 0;
  virtual Result<void> update_tray(const TrayState& tray) = 0;
  // Gives the system back what it holds for the application (tray icons, combinations), before
  // the application goes or the process ends; later calls claim nothing.
  virtual void release() = 0;
};

// The in-process loop.
std::unique_ptr<MainLoop> make_model_loop(AppCore& core);
// The loop of an application whose windows live on `desktop` (per system: linux/, windows/).
std::unique_ptr<MainLoop> make_main_loop(AppCore& core, desktop::Desktop& desktop);

}  // namespace tevra::platform::shell
