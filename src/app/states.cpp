/*
 * Wires the application's shared services into the shell's builder and hands them back by type
 * through the app handle. Each service is registered under the type that its accessor below asks
 * for, so the two must change together. Word, the spooler and UI Automation fall back on
 * process-wide objects when their member is empty, whereas the desktop and the HID devices are
 * then left unregistered.
 */
#include "app/states.hpp"

#include "runtime/runtime.hpp"
#include "types/transcription_types.hpp"

namespace tevra::app {

AppStates default_app_states() {
  // The real clock is a process-wide object: the shared handle must not delete it.
  std::shared_ptr<runtime::Clock> clock(&runtime::real_clock(), [](runtime::Clock*) {});
  // Members not named here stay null, which manage_app_states takes as a request for its
  // fallbacks.
  return {.runtime = std::make_shared<runtime::Runtime>(), .clock = std::move(clock), .hid = platform::hid::system_hid()};
}

void manage_app_states(platform::shell::Builder& builder, const AppStates& states) {
  builder.manage<runtime::Runtime>(states.runtime);
  builder.manage<runtime::Clock>(states.clock);
  if (states.desktop) builder.manage<platform::desktop::Desktop>(states.desktop);
  // The program's Word is a process-wide object: the shared handle must not delete it.
  builder.manage<platform::word::Automation>(
      states.word ? states.word
                  : std::shared_ptr<platform::word::Automation>(&platform::word::default_automation(),
                                                                [](platform::word::Automation*) {}));
  // As with Word, the fallback handle has an empty deleter because it does not own the object it
  // points to.
  builder.manage<platform::spooler::Spooler>(
      states.spooler ? states.spooler
                     : std::shared_ptr<platform::spooler::Spooler>(&platform::spooler::default_spooler(),
                                                                   [](platform::spooler::Spooler*) {}));
  builder.manage<platform::uia::AutomationSource>(
      states.uia ? states.uia
                 : std::shared_ptr<platform::uia::AutomationSource>(&platform::uia::default_automation(),
                                                                    [](platform::uia::AutomationSource*) {}));
  if (states.hid) builder.manage<platform::hid::HidApi>(states.hid);
  builder.manage(states.threads ? states.threads : std::make_shared<runtime::ThreadRegistry>());
  // The clock is dereferenced here, so `states.clock` must be set; it has no fallback, unlike the
  // thread registry above.
  builder.manage(std::make_shared<types::AppState>(states.clock->now()));
}

runtime::Clock& clock_of(const platform::shell::AppHandle& app) { return app.state<runtime::Clock>(); }

runtime::Runtime& runtime_of(const platform::shell::AppHandle& app) { return app.state<runtime::Runtime>(); }

platform::word::Automation& word_of(const platform::shell::AppHandle& app) {
  return app.state<platform::word::Automation>();
}

platform::spooler::Spooler& spooler_of(const platform::shell::AppHandle& app) {
  return app.state<platform::spooler::Spooler>();
}

platform::uia::AutomationSource& uia_of(const platform::shell::AppHandle& app) {
  return app.state<platform::uia::AutomationSource>();
}

}  // namespace tevra::app

namespace tevra::app {

runtime::ThreadRegistry& threads_of(const platform::shell::AppHandle& app) {
  return app.state<runtime::ThreadRegistry>();
}

// An application wired without a registry yields an empty list instead of a panic, because the
// lookup uses try_state. The managed clock is looked up only when a registry exists and `clock` is
// null, so a caller passing its own clock does not need one managed.
std::vector<std::string> join_app_threads(const platform::shell::AppHandle& app, runtime::Clock* clock) {
  const auto threads = app.try_state<runtime::ThreadRegistry>();
  if (!threads) return {};
  return threads->join_all(clock != nullptr ? *clock : clock_of(app));
}

}  // namespace tevra::app
