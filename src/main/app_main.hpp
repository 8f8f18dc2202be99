#pragma once

namespace tevra {

// The process entry: installs the crash-log hook, checks the WebView2 runtime, then runs the
// application. Returns the process exit code.
int app_main();

}  // namespace tevra
