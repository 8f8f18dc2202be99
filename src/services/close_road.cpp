#include "services/close_road.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "app/states.hpp"
#include "app_config/config.hpp"
#include "core/logs.hpp"
#include "services/speech_mike.hpp"
#include "dock/band.hpp"
#include "dock/window_modes.hpp"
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
// within the same limit: the exit would drop them. Those the limit cuts off are logged with their
// text by the lane's hand-back and stay in the consultation's letter, which recorded each piece
// before it was handed to the lane.
runtime::Task<void> let_queued_pastes_land(runtime::Clock& clock, runtime::Clock::steady_time close_started,
                                           std::optional<runtime::Task<bool>> landed) {
  if (!landed) co_return;
  const auto spent = clock.now() - close_started;
  const auto left = spent < kCloseSaveLimit ? kCloseSaveLimit - spent : runtime::Clock::duration::zero();
  auto timed = co_await runtime::with_time_limit(clock, left, std::move(*landed));
  if (!timed) core::append_debug_log("[APP-CLOSE] Collages en attente non terminés dans la limite de la fermeture.");
}

// The bounded save; an unexpected error that aborts it is reported, never passed on.
runtime::Task<bool> guarded_close_save(shell::AppHandle app, std::shared_ptr<runtime::Clock> clock,
                                       transcription::CloseSaveCells members, CloseSave save) {
  try {
    const auto started = clock->now();
    // Marks the end of what was queued before the close; the lane's own thread pastes it meanwhile.
    std::optional<runtime::Task<bool>> landed;
    if (auto lane = app.try_state<simulation::TargetLane>())
      landed.emplace(lane->run_async("fermeture : fin des collages en attente", [](const simulation::InsertionContext&) {}));
    auto pending = save(app, std::move(members));
    auto bounded = save_on_close_with_timeout(*clock, std::move(pending));
    co_await std::move(bounded);
    co_await let_queued_pastes_land(*clock, started, std::move(landed));
    co_return true;
  } catch (...) {
    co_return false;
  }
}

// Without a thread of its own, the same save runs as a task and the task ends the process.
runtime::Task<void> close_save_task(shell::AppHandle app, std::shared_ptr<runtime::Clock> clock,
                                    transcription::CloseSaveCells members, CloseSave save) {
  auto guarded = guarded_close_save(app, std::move(clock), std::move(members), std::move(save));
  const bool saved = co_await std::move(guarded);
  if (!saved) report_internal_fault();
  app.exit_process(kCloseExitCode);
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

void on_main_window_event(const shell::AppHandle& app, const shell::Window& window, shell::WindowEvent& event,
                          std::atomic<bool>& close_once, const transcription::CloseSaveCells& members,
                          const CloseRoadOptions& options) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  const bool already = close_once.exchange(true);
  event.prevent_close();
  if (already) return;
  shell::Window main = window;
  (void)main.hide();
  // Giving the main window its placement back shows it again: it stays hidden.
  if (release_app_dock(app)) (void)main.hide();
  core::append_debug_log("[APP-CLOSE] Fermeture demandée — sauvegarde press_button en arrière-plan (max 8 s).");
  auto started = options.start_thread([app, members, save = options.save] { close_save_thread(app, members, save); });
  if (!started) {
    core::append_debug_log("[APP-CLOSE] Thread de sauvegarde impossible (" + started.error() +
                     ") — sauvegarde sur le runtime.");
    auto clock = app.try_state<runtime::Clock>();
    auto runtime = app.try_state<runtime::Runtime>();
    if (!clock || !runtime) {
      report_internal_fault();
      app.exit_process(kCloseExitCode);
      return;
    }
    runtime->spawn(close_save_task(app, std::move(clock), members, options.save));
  }
}

void register_main_window_close(const shell::AppHandle& app, CloseRoadOptions options) {
  auto main = app.get_window(app_config::kMainWindowLabel);
  if (!main) return;
  if (!options.start_thread) options.start_thread = app::threads_of(app).starter("close save");
  auto close_once = std::make_shared<std::atomic<bool>>(false);
  auto members = transcription::close_save_cells(app.state<types::AppState>());
  main->on_window_event([app, close_once, members, options = std::move(options)](const shell::Window& window,
                                                                                  shell::WindowEvent& event) {
    on_main_window_event(app, window, event, *close_once, members, options);
  });
}

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind == shell::RunEventKind::Exit) (void)release_app_dock(app);
}

}  // namespace tevra::services
