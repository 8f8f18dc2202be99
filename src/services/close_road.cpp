#include "services/close_road.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "app/states.hpp"
#include "app_config/config.hpp"
#include "core/logs.hpp"
#include "services/speech_mike.hpp"
#include "dock/band.hpp"
#include "dock/window_modes.hpp"
#include "platform/desktop/desktop.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time_limit.hpp"
#include "simulation/target_lane.hpp"
#include "vocabulary/console.hpp"

namespace tevra::services {
namespace {

namespace shell = platform::shell;

void report_internal_fault() {
  vocabulary::write_console_line(stderr, "[PRESS_BTN] Sauvegarde fermeture interrompue (erreur interne) — sortie forcée.");
  core::append_debug_log("[APP-CLOSE] Sauvegarde fermeture interrompue (erreur interne) — sortie forcée.");
}

// The dictated pieces still queued for the application in front are pasted while the save runs,
// within the same limit: the exit would drop them. The lane is then closed before the exit, so
// that every piece the limit cut off (or that came after the close began) is handed back now, its
// text kept on one line of the debug log (a dictation outside a consultation has no letter that
// holds it), rather than vanishing with the process.
runtime::Task<void> let_queued_pastes_land(runtime::Clock& clock, runtime::Clock::steady_time close_started,
                                           const std::shared_ptr<simulation::TargetLane>& lane,
                                           std::optional<runtime::Task<bool>> landed) {
  if (!lane || !landed) co_return;
  const auto spent = clock.now() - close_started;
  const auto left = spent < kCloseSaveLimit ? kCloseSaveLimit - spent : runtime::Clock::duration::zero();
  auto timed = co_await runtime::with_time_limit(clock, left, std::move(*landed));
  if (!timed) core::append_debug_log("[APP-CLOSE] Collages en attente non terminés dans la limite de la fermeture.");
  lane->close();
}

// The bounded save; an unexpected error that aborts it is reported, never passed on.
runtime::Task<bool> guarded_close_save(shell::AppHandle app, std::shared_ptr<runtime::Clock> clock,
                                       transcription::CloseSaveCells members, CloseSave save) {
  try {
    const auto started = clock->now();
    // Marks the end of what was queued before the close; the lane's own thread pastes it meanwhile.
    std::optional<runtime::Task<bool>> landed;
    auto lane = app.try_state<simulation::TargetLane>();
    if (lane)
      landed.emplace(lane->run_async("fermeture : fin des collages en attente", [](const simulation::InsertionContext&) {}));
    auto pending = save(app, std::move(members));
    auto bounded = save_on_close_with_timeout(*clock, std::move(pending));
    co_await std::move(bounded);
    co_await let_queued_pastes_land(*clock, started, lane, std::move(landed));
    co_return true;
  } catch (...) {
    co_return false;
  }
}

// Without a thread of its own, the same save runs as a task and the task ends the process.
runtime::Task<void> close_save_task(shell::AppHandle app, std::shared_ptr<runtime::Clock> clock,
                                    transcription::CloseSaveCells members, CloseSave save, runtime::CancelSignal finished) {
  auto guarded = guarded_close_save(app, std::move(clock), std::move(members), std::move(save));
  const bool saved = co_await std::move(guarded);
  if (!saved) report_internal_fault();
  app.exit_process(kCloseExitCode);
  finished.cancel();
}

}  // namespace

runtime::Task<void> save_on_close_with_timeout(runtime::Clock& clock, runtime::Task<void> save) {
  auto outcome = co_await runtime::with_time_limit(clock, kCloseSaveLimit, std::move(save));
  if (outcome) {
    vocabulary::write_console_line(stdout, "[PRESS_BTN] Sauvegarde fermeture terminée.");
  } else {
    vocabulary::write_console_line(stderr, "[PRESS_BTN] Sauvegarde fermeture TIMEOUT (8 s) — abandon puis sortie.");
    core::append_debug_log("[APP-CLOSE] Sauvegarde fermeture TIMEOUT (8 s) — sortie forcée.");
  }
}

void close_save_thread(const shell::AppHandle& app, const transcription::CloseSaveCells& members, const CloseSave& save) {
  set_speech_mike_recording_led(app, false);
  // The thread keeps the runtime and the clock it uses alive, whatever the application does meanwhile.
  auto runtime = app.try_state<runtime::Runtime>();
  auto clock = app.try_state<runtime::Clock>();
  bool saved = false;
  if (runtime && clock) {
    auto outcome = runtime->block_on(guarded_close_save(app, clock, members, save));
    saved = outcome && *outcome;
  }
  if (!saved) report_internal_fault();
  app.exit_process(kCloseExitCode);
}

namespace {
// Ends the application's docking; false when it has none.
bool release_app_dock(const shell::AppHandle& app) {
  const auto manager = app.try_state<dock::DockManager>();
  return manager && dock::release_dock(*manager->band).has_value();
}
}  // namespace

namespace {

// The close itself, the first time it is asked for (a close request or the session's end).
void start_close(const shell::AppHandle& app, const shell::Window& window, std::atomic<bool>& close_once,
                 const transcription::CloseSaveCells& members, const CloseRoadOptions& options) {
  if (close_once.exchange(true)) return;
  shell::Window main = window;
  (void)main.hide();
  // Giving the main window its placement back shows it again: it stays hidden.
  if (release_app_dock(app)) (void)main.hide();
  core::append_debug_log("[APP-CLOSE] Fermeture demandée — sauvegarde press_button en arrière-plan (max 8 s).");
  auto started = options.start_thread([app, members, save = options.save, finished = options.finished] {
    close_save_thread(app, members, save);
    finished.cancel();
  });
  if (!started) {
    core::append_debug_log("[APP-CLOSE] Thread de sauvegarde impossible (" + started.error() +
                     ") — sauvegarde sur le runtime.");
    auto clock = app.try_state<runtime::Clock>();
    auto runtime = app.try_state<runtime::Runtime>();
    if (!clock || !runtime) {
      report_internal_fault();
      app.exit_process(kCloseExitCode);
      options.finished.cancel();
      return;
    }
    runtime->spawn(close_save_task(app, std::move(clock), members, options.save, options.finished));
  }
}

// The session ends: Windows may end the process as soon as the main window answers, so the close
// (the take, the letter, the pieces still queued) runs first and is waited for, within its limit,
// with the reason shown to the user meanwhile.
void close_for_session_end(const shell::AppHandle& app, platform::desktop::WindowHandle handle,
                           const shell::Window& window, std::atomic<bool>& close_once,
                           const transcription::CloseSaveCells& members, const CloseRoadOptions& options) {
  core::append_debug_log(fmt::format("[APP-CLOSE] Fin de la session Windows — fermeture en ordre avant de rendre la main (max {} s).",
                                     kEndSessionWaitLimit.count()));
  auto& desktop = app.desktop();
  (void)desktop.set_shutdown_block_reason(handle, std::string(kEndSessionBlockReason));
  start_close(app, window, close_once, members, options);
  const auto clock = app.try_state<runtime::Clock>();
  const bool finished = clock ? clock->block_for(kEndSessionWaitLimit, options.finished) : options.finished.is_cancelled();
  if (!finished) core::append_debug_log("[APP-CLOSE] Fin de session : fermeture non terminée dans la limite — la session se termine.");
  (void)desktop.set_shutdown_block_reason(handle, std::nullopt);
}

constexpr platform::desktop::SubclassId kEndSessionSubclassId = 0x7E5510;

}  // namespace

void on_main_window_event(const shell::AppHandle& app, const shell::Window& window, shell::WindowEvent& event,
                          std::atomic<bool>& close_once, const transcription::CloseSaveCells& members,
                          const CloseRoadOptions& options) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  start_close(app, window, close_once, members, options);
}

std::function<void()> register_main_window_close(const shell::AppHandle& app, CloseRoadOptions options) {
  auto main = app.get_window(app_config::kMainWindowLabel);
  if (!main) return {};
  if (!options.start_thread) options.start_thread = app::threads_of(app).starter("close save");
  auto close_once = std::make_shared<std::atomic<bool>>(false);
  auto members = transcription::close_save_cells(app.state<types::AppState>());
  main->on_window_event([app, close_once, members, options](const shell::Window& window, shell::WindowEvent& event) {
    on_main_window_event(app, window, event, *close_once, members, options);
  });
  const auto native = main->native_handle();
  if (!native) return {};
  const platform::desktop::WindowHandle handle{*native};
  auto end = [app, handle, window = *main, close_once, members, options] {
    close_for_session_end(app, handle, window, *close_once, members, options);
  };
  (void)app.desktop().set_window_subclass(
      handle, kEndSessionSubclassId,
      [end](platform::desktop::WindowHandle, const platform::desktop::Message& m, const platform::desktop::NextProc& next) {
        if (m.id == platform::desktop::msg::kEndSession && m.wparam != 0) end();
        return next(m);
      });
  return end;
}

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind == shell::RunEventKind::Exit) (void)release_app_dock(app);
}

}  // namespace tevra::services
