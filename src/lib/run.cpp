/*
 * Carries the application from process start to exit code. `run` prepares the process, settles the
 * services in one set of states, and has `register_app` put them with the plugins and handlers on
 * the builder. It then builds the application and enters the event loop, which calls `setup_app`
 * for the work that needs a live handle. After the loop, the threads are joined before the states
 * go. Much of the order is binding: signals are blocked before any thread starts, and the states
 * exist before the panic hook and the managed services that share them.
 */
#include "lib/run.hpp"

#include <openssl/ssl.h>

#include <cstdio>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "app/states.hpp"
#include "app_config/config.hpp"
#include "app_config/context.hpp"
#include "app_config/shell_glue.hpp"
#include "auth/auth_window.hpp"
#include "autocorrect/sonnex_index.hpp"
#include "services/close_road.hpp"
#include "vocabulary/debug_text.hpp"
#include "services/global_shortcuts.hpp"
#include "core/logs.hpp"
#include "services/speech_mike.hpp"
#include "core/thread.hpp"
#include "services/tray.hpp"
#include "services/xplore_anchor.hpp"
#include "dock/window_modes.hpp"
#include "lib/dispatch.hpp"
#include "lib/plugins.hpp"
#include "platform/env.hpp"
#include "platform/spooler/spooler.hpp"
#include "platform/system/system.hpp"
#include "platform/word/word.hpp"
#include "print_inbox/print_inbox.hpp"
#include "runtime/cancel.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "simulation/insertion.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/dictation_effects.hpp"
#include "transcription/dictation_routes.hpp"
#include "transcription/kept_letters.hpp"
#include "transcription/press_button.hpp"
#include "transfer/bridge.hpp"
#include "types/transcription_types.hpp"
#include "word_suggest/popup.hpp"

namespace tevra::lib {

// Best effort: without a local data folder it does nothing, and no outcome here stops the
// start-up. `run` calls it before the application is built, so before this run's web views can be
// using the folders.
void purge_webview_caches() {
  auto base = platform::local_app_data_dir();
  if (!base) return;
  const auto data = *base / std::string(app_config::kIdentifier) / kWebviewDataFolder;
  for (std::string_view name : kWebviewCacheFolders) {
    const auto path = data / name;
    std::error_code ec;
    (void)std::filesystem::symlink_status(path, ec);
    if (ec) continue;  // missing: nothing to say
    // Neither this call nor the status check above follows a symbolic link: a cache folder that is
    // a link loses the link, not the target's content.
    std::filesystem::remove_all(path, ec);
    if (ec) {
      core::append_debug_log(fmt::format("[CACHE] purge {} ignorée : {}", name, ec.message()));
    } else {
      core::append_debug_log(fmt::format("[CACHE] purge {}", name));
    }
  }
}


// Only reads and reports the two variables; it sets neither. The last line repeats both in one
// fixed form, whether they are set or not.
void log_webview_environment() {
  const auto args = platform::env_text("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  const auto folder = platform::env_text("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  if (args) {
    core::append_webview_log(
        fmt::format("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS défini par l'environnement : {} — respecté.", *args));
  } else {
    core::append_webview_log("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS laissé non défini — rendu WebView2 par défaut.");
  }
  if (folder) {
    core::append_webview_log(
        fmt::format("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER défini par l'environnement : {} — respecté.", *folder));
  } else {
    core::append_webview_log(
        "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER laissé non défini — résolution Evergreen par le loader (robuste aux "
        "updates Edge).");
  }
  core::append_webview_log(
      fmt::format("Etat WebView2 — FOLDER={}, ARGS={}", vocabulary::debug_optional_text(folder), vocabulary::debug_optional_text(args)));
}

// The hook co-owns `hid`, so the device access stays alive as long as the hook is installed. `hid`
// may be null and is then passed on as a null pointer. `previous` goes to the callee, which chains
// to it.
core::PanicHook make_led_off_panic_hook(core::PanicHook previous, std::shared_ptr<platform::hid::HidApi> hid) {
  return [previous = std::move(previous), hid = std::move(hid)](const core::PanicInfo& info) {
    services::led_off_panic_hook(info, hid.get(), previous);
  };
}

void focus_main_window(const platform::shell::AppHandle& app) {
  auto main = app.get_window(app_config::kMainWindowLabel);
  // A second start can arrive before the main window exists or after it is gone; the request is
  // then dropped.
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

// Failures are graded. A tray error is returned to the shell, a missing dictionary or launcher
// thread panics, and refused global shortcuts are only reported on stderr while the start-up goes
// on.
tevra::Result<void> setup_app(const platform::shell::AppHandle& app) {
  (void)app.register_plugin(updater_plugin());
  // A tray that cannot be built stops the start-up.
  if (auto tray = services::build_tray(app); !tray) return tray;
  // Recovery comes before the purge, so it sees the takes as the previous run left them. The
  // uploads are resumed after both.
  transcription::recover_interrupted_takes();
  transcription::purge_stale_take_wavs(app::clock_of(app).system_now());
  transcription::resume_pending_take_uploads(app);
  transcription::resume_kept_letters(app);
  transcription::watch_sign_in_changes(app);
  // The program does not run without its phonetic dictionary. Its failure is the panic itself:
  // returned, the shell would put its own set-up prefix before it.
  if (auto loaded = autocorrect::setup_sonnex_index(app); !loaded) core::panic(loaded.error());
  word_suggest::start_popup_click_watch(app);
  transfer::ehr_bridge_setup(app);
  print_inbox::print_inbox_setup(app);
  // Only the presence of the variable counts here; its value is not looked at.
  if (platform::env_text("TEVRA_DEBUG")) {
    if (auto main = app.get_window(app_config::kMainWindowLabel)) (void)main->open_devtools();
  }
  if (auto shortcuts = services::register_global_shortcuts(app); !shortcuts) {
    std::fprintf(stderr, "[SHORTCUT] Enregistrement du raccourci global impossible : %s. L'app continue sans.\n",
                 shortcuts.error().c_str());
  }
  // The handle is captured by value because the thread outlives this function.
  auto launcher = app::threads_of(app).start("SpeechMike launcher", [app] { services::start_speech_mike_launcher(app); });
  if (!launcher) core::panic("failed to spawn thread: " + launcher.error());
  (void)services::start_xplore_watch(app);
  // The system's own word of the session's end (a window of the platform's) takes the same road.
  platform::system::on_session_end(services::register_main_window_close(app));
  // Reaching this point means success, even when the shortcuts could not be registered.
  return {};
}

namespace {

// The suggestion popup, as the routing of a dictation reaches it (a word chosen by voice, the
// popup closed by dictation).
class WordSuggestPopup final : public transcription::SuggestionPopup {
 public:
  // The class keeps no state of its own: each method forwards to `word_suggest` with the handle it
  // is given, so one managed instance serves all callers.
  bool has_active_suggestions(const platform::shell::AppHandle& app) override { return word_suggest::has_active_suggestions(app); }
  Result<std::vector<std::string>> correct_selection(const platform::shell::AppHandle& app) override {
    return word_suggest::correct_selection(app);
  }
  void close_suggestions_popup(const platform::shell::AppHandle& app, std::string_view reason) override {
    word_suggest::close_suggestions_popup(app, reason);
  }
  Result<void> apply_suggestion_choice(const platform::shell::AppHandle& app, std::size_t index) override {
    return word_suggest::apply_suggestion_choice(app, index);
  }
};

}  // namespace

// Everything is placed on the builder and nothing runs yet. The services come from
// `options.states` when given, which lets a caller substitute its own.
void register_app(platform::shell::Builder& builder, const RunOptions& options) {
  builder.single_instance([](const platform::shell::AppHandle& app, const platform::shell::SecondStart&) { focus_main_window(app); },
                          options.single_instance_place);
  builder.register_uri_scheme(std::string(auth::kCallbackScheme), &auth::handle_auth_callback_request);
  auto states = options.states ? *options.states : app::default_app_states();
  // Must come before the states are managed and before `DockManager` takes a starter from it: both
  // then use one registry, the one whose threads are joined at the end.
  if (!states.threads) states.threads = std::make_shared<runtime::ThreadRegistry>();
  app::manage_app_states(builder, states);
  builder.manage(std::make_shared<dock::DockManager>(states.threads->starter("foreground watcher")));
  // Takes the same device access and clock as the managed states, so substituted ones reach the
  // microphone too.
  builder.manage(std::make_shared<services::SpeechMike>(states.hid, states.clock));
  builder.manage(std::make_shared<simulation::PasteState>());
  builder.manage<transcription::ReaderRoutes>(transcription::make_dictation_routes());
  // The type is spelled out so that the object is managed under the interface. Left to deduction
  // it would be filed under `WordSuggestPopup`, and a lookup by `SuggestionPopup` would not find
  // it.
  builder.manage<transcription::SuggestionPopup>(std::make_shared<WordSuggestPopup>());
  // Wraps the LED call in a function object, so the dictation code can flash the microphone
  // through a managed state.
  builder.manage(std::make_shared<transcription::SpeechMikeFlash>(transcription::SpeechMikeFlash{
      [](const platform::shell::AppHandle& app) { services::flash_speech_mike_led(app); }}));
  // The updater is not among these; `setup_app` adds it later.
  for (auto& plugin : shell_plugins()) builder.plugin(std::move(plugin));
  builder.setup(&setup_app);
  builder.invoke_handler(&dispatch_ipc_command);
}

namespace {

// Ends the event loop cleanly when the program is asked to end (SIGINT or SIGTERM here): a
// thread waits for the request and asks the main thread to exit. The signals are held back from
// the start of the run (every thread inherits that), so one that arrives early waits for the
// watcher instead of killing the process.
void watch_stop_signals(const platform::shell::AppHandle& app) {
  // The watcher belongs to the application's registry, so the final join waits for it as for the
  // other threads.
  auto& threads = app::threads_of(app);
  (void)threads.start("stop-signal watcher", [app, stopping = threads.stopping()] {
    // At teardown `run` sends itself a termination request to end this wait. The registry is
    // stopping by then, so the check fails and no second exit is posted. A real signal finds it
    // still running and exits with code 0 through the main thread.
    if (platform::system::wait_for_termination_signal() && !stopping.is_cancelled())
      (void)app.run_on_main_thread([app] { app.exit(0); });
  });
}

}  // namespace

// A source that cannot work is logged with its reason and the run continues.
void log_ui_automation(platform::uia::AutomationSource& automation) {
  const auto implementation = automation.implementation();
  core::append_debug_log(implementation ? fmt::format(fmt::runtime(kUiAutomationLine), *implementation)
                                        : fmt::format(fmt::runtime(kUiAutomationMissingLine), implementation.error()));
}

int run(const RunOptions& options) {
  // Comes first because a thread inherits the signal mask of the one that starts it. A thread
  // started earlier could still take the signal and end the process.
  platform::system::block_termination_signals();
  // Initialises the TLS library on the main thread, before the application's own threads exist.
  OPENSSL_init_ssl(0, nullptr);
  core::append_debug_log(fmt::format(fmt::runtime(kBootLine), app_config::kVersion, platform::system::process_id()));
  core::append_debug_log(fmt::format(fmt::runtime(kWordAndPowerShellLine), platform::word::automation_implementation(),
                                     platform::spooler::spooler_implementation()));
  purge_webview_caches();
  log_webview_environment();
  // The caller's options are const, so a copy receives the default states. Filling them in once
  // here makes the panic hook and `register_app` share the same services; otherwise `register_app`
  // would create a second set.
  RunOptions wired = options;
  if (!wired.states) wired.states = app::default_app_states();
  log_ui_automation(wired.states->uia ? *wired.states->uia : platform::uia::default_automation());
  // The inner call removes the current hook and returns it, and the outer one installs the new
  // hook wrapped around it. It needs the states, hence its place after they are settled.
  core::set_panic_hook(make_led_off_panic_hook(core::set_panic_hook(nullptr), wired.states->hid));

  platform::shell::Builder builder;
  register_app(builder, wired);

  // The permission check and the asset protocol both receive this pointer, so they answer from one
  // immutable context.
  auto context = std::make_shared<const app_config::Context>(
      app_config::build_context_on_thread(app_config::embedded_asset_store()));
  builder.permission_check(app_config::permission_check(context));
  builder.asset_protocol(app_config::asset_protocol(context));

  auto app = builder.build(app_config::shell_app_config(*context));
  // No application means nothing to run or tear down, so the failure is a panic and not an exit
  // code.
  if (!app) core::panic("error while running luvex application: " + app.error());
  // Needs the handle, so it follows the build. A signal that came earlier is still pending and is
  // picked up here.
  watch_stop_signals(app->handle());
  // Blocks until the event loop ends. The code is kept while the teardown runs and returned last.
  const int code = app->run(&services::on_run_event);
  // Removes the handler `setup_app` installed, so that a session end during the teardown no longer
  // calls into an application whose loop has finished.
  platform::system::on_session_end({});
  {
    // The teardown: every thread of the application gets its time to end before the states and
    // the statics go. The stop-signal watcher's wait ends on a request of our own, which it ignores.
    const runtime::CancelSignal::Callback wake(app::threads_of(app->handle()).stopping(),
                                               [] { platform::system::request_termination(); });
    (void)app::join_app_threads(app->handle());
  }
  return code;
}

}  // namespace tevra::lib
