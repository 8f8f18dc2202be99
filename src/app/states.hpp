#pragma once
// The application's managed states that every subsystem may rely on, registered by one function
// so that the program and every test fixture wire the same application: a state forgotten here
// fails a test, not a user's session.
#include <memory>

#include "platform/desktop/desktop.hpp"
#include "platform/hid/hid.hpp"
#include "platform/shell/shell.hpp"
#include "platform/spooler/spooler.hpp"
#include "platform/uia/automation.hpp"
#include "platform/word/word.hpp"
#include "runtime/clock.hpp"
#include "runtime/thread_registry.hpp"

namespace tevra::runtime {
class Runtime;
}  // namespace tevra::runtime

namespace tevra::app {

struct AppStates {
  std::shared_ptr<runtime::Runtime> runtime;  // asynchronous commands and tasks run on it
  std::shared_ptr<runtime::Clock> clock;      // every schedule and expiry reads it
  // The desktop the windows live on; nothing: the program's. It outlives the application.
  std::shared_ptr<platform::desktop::Desktop> desktop;
  std::shared_ptr<platform::word::Automation> word;  // the running Word; nothing: the program's
  std::shared_ptr<platform::uia::AutomationSource> uia;  // UI Automation; nothing: the program's
  // The HID devices the microphone is looked for on. Nothing: the application has no microphone
  // (no listener; the LED commands only keep their flag).
  std::shared_ptr<platform::hid::HidApi> hid;
  // The registry of the application's own threads; nothing: a new one.
  std::shared_ptr<runtime::ThreadRegistry> threads;
  // PowerShell and the print spooler; nothing: the program's (on Windows the real ones, which a
  // test must never drive: it would install printers on the machine).
  std::shared_ptr<platform::spooler::Spooler> spooler;
};

// The program's own: a runtime sized for the machine, the real clock and the machine's HID devices.
AppStates default_app_states();

// Manages the runtime, the clock, the desktop (when given; the shell's build otherwise manages the
// program's), the Word automation, UI Automation, PowerShell with the spooler, the HID devices (when given), the registry of the application's own threads and a fresh `types::AppState` created at
// the clock's now.
void manage_app_states(platform::shell::Builder& builder, const AppStates& states);

// The managed clock and runtime; each panics, naming the type, when the application was wired
// without it.
runtime::Clock& clock_of(const platform::shell::AppHandle& app);
runtime::Runtime& runtime_of(const platform::shell::AppHandle& app);
// The managed Word automation (the program's own unless the states named another).
platform::word::Automation& word_of(const platform::shell::AppHandle& app);
// The managed UI Automation service (the program's own unless the states named another).
platform::uia::AutomationSource& uia_of(const platform::shell::AppHandle& app);
// The managed PowerShell and spooler (the program's own unless the states named another).
platform::spooler::Spooler& spooler_of(const platform::shell::AppHandle& app);
// The registry every thread of the application that runs on its own is started through.
runtime::ThreadRegistry& threads_of(const platform::shell::AppHandle& app);

// The application's teardown, once its event loop has ended and before its states are dropped:
// waits for its threads (runtime::ThreadRegistry::join_all, on `clock`, by default the
// application's) and returns the names of those that overran the limit.
std::vector<std::string> join_app_threads(const platform::shell::AppHandle& app, runtime::Clock* clock = nullptr);

}  // namespace tevra::app
