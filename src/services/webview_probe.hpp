#pragma once
// The informative check of how the WebView2 runtime will be found, done once at process start.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

namespace tevra::services {

// The standard runtime folders, in probing order: the per-user folder under `local_app_data`
// (when known), then the two per-machine folders.
std::vector<std::filesystem::path> webview_runtime_candidates(const std::optional<std::filesystem::path>& local_app_data);

// One entry of a folder's listing: its path, or why it could not be read.
using ListedEntry = std::expected<std::filesystem::path, std::error_code>;
// The entries of a folder in the order the system gives them; nothing when the folder cannot be
// listed at all.
using FolderLister = std::function<std::optional<std::vector<ListedEntry>>(const std::filesystem::path&)>;
// The file system's listing; an entry that fails to be read is given as its error and the
// listing goes on.
std::optional<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder);

// Logs to "webview.log" what the loader will see: the user's own choice of runtime folder when
// `browser_folder_env` is set (nothing probed), otherwise every version folder of every
// candidate that holds "msedgewebview2.exe" (an entry that cannot be read is skipped, names are
// logged as valid text), then one closing line. Never fails.
void check_webview_runtime(const std::optional<std::string>& browser_folder_env,
                           const std::vector<std::filesystem::path>& candidates,
                           const FolderLister& list = list_folder);

}  // namespace tevra::services
