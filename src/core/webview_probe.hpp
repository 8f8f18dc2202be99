#pragma once
// The informative check of how the WebView2 runtime will be found, done once at process start.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tevra::core {

// The standard runtime folders, in probing order: the per-user folder under `local_app_data`
// (when known), then the two per-machine folders.
std::vector<std::filesystem::path> webview_runtime_candidates(const std::optional<std::filesystem::path>& local_app_data);

// Logs to "webview.log" what the loader will see: the user's own choice of runtime folder when
// `browser_folder_env` is set (nothing probed), otherwise every version folder of every
// candidate that holds "msedgewebview2.exe", then one closing line. Never fails.
void check_webview_runtime(const std::optional<std::string>& browser_folder_env,
                           const std::vector<std::filesystem::path>& candidates);

}  // namespace tevra::core
