/*
 * Sets up the process on its main thread, one step after another, before lib::run takes over.
 */
#include "main/app_main.hpp"

#include "core/logs.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"
#include "services/webview_probe.hpp"
#include "lib/run.hpp"
#include "platform/env.hpp"
#include "platform/system/console.hpp"

namespace tevra {

int app_main() {
  platform::system::connect_standard_streams();
  (void)core::current_thread_id();  // the main thread takes the first identifier
  core::set_current_thread_name("main");
  // Installed before the runtime check and lib::run, so a panic in either finds the hook in place.
  core::set_panic_hook(&core::write_crash_log);
  services::check_webview_runtime(platform::env_text("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"),
                              services::webview_runtime_candidates(platform::local_app_data_dir(/*unicode_only=*/true)));
  // A PanicUnwind leaving here makes main return 101.
  return lib::run();
}

}  // namespace tevra
