#pragma once
// Anchoring to the Xplore reporting application: while the keyboard focus is in a text field of an
// Xplore window, the front end is told where that window is ("xplore-anchor", then
// "xplore-position" four times a second); dictation's end or the microphone's F2 button ends it
// ("xplore-unanchor"). After F2 the same field anchors again only once a probe has found nothing.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "core/thread_starter.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/shell/shell.hpp"
#include "platform/uia/automation.hpp"
#include "runtime/cancel.hpp"
#include "types/frontend_records.hpp"

namespace tevra::services {

inline constexpr std::chrono::milliseconds kXploreProbePeriod{250};
// Title reads take at most this many UTF-16 units.
inline constexpr std::size_t kXploreTitleLimit = 512;

// Shared by the watcher and the two listeners.
struct XploreAnchorFlags {
  std::atomic<bool> anchored{false};    // "xplore-anchor" sent, "xplore-unanchor" not yet
  std::atomic<bool> suppressed{false};  // F2 ended the anchoring; no empty probe since
};

// One probe: the rectangle of the Xplore window whose field has the focus (through UI Automation),
// else of an Xplore window in the foreground (by its title); nothing when neither is found.
std::optional<types::AnchorRect> find_xplore_field(platform::desktop::Desktop& desk,
                                                   const platform::uia::AutomationFactory& automation);

// One period of the watcher: probes and sends what the flags call for.
void xplore_watch_step(const platform::shell::AppHandle& app, XploreAnchorFlags& flags,
                       const platform::uia::AutomationFactory& automation);

void on_stop_recording_unanchor(const platform::shell::AppHandle& app, XploreAnchorFlags& flags);
void on_f2_unanchor(const platform::shell::AppHandle& app, XploreAnchorFlags& flags);

struct XploreWatchOptions {
  platform::uia::AutomationFactory automation = platform::uia::default_automation_factory();
  // How the watcher starts; nothing: through the application's thread registry.
  core::ThreadStarter start_thread;
  // Ends the watcher; nothing: the registry's signal of the application's teardown.
  std::optional<runtime::CancelSignal> stop;
};

// Registers the "stop-recording" and "f2-pressed" listeners and starts the watcher thread, which
// probes every kXploreProbePeriod on the application's clock. Without a thread the listeners still
// run and nothing anchors.
std::shared_ptr<XploreAnchorFlags> start_xplore_watch(const platform::shell::AppHandle& app,
                                                      XploreWatchOptions options = {});

}  // namespace tevra::services
