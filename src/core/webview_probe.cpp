/*
 * Lists the places where a WebView2 runtime is normally installed and logs which of them hold one.
 * The log lines are the only effect: nothing is returned or set, and an environment override ends
 * the check before the disk is touched. File system errors go into error codes and merely skip an
 * entry or a folder.
 */
#include "core/webview_probe.hpp"

#include <fmt/format.h>

#include "core/logs.hpp"

namespace tevra::core {

std::vector<std::filesystem::path> webview_runtime_candidates(const std::optional<std::filesystem::path>& local_app_data) {
  std::vector<std::filesystem::path> out;
  if (local_app_data) out.push_back(*local_app_data / "Microsoft" / "EdgeWebView" / "Application");
  out.emplace_back("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application");
  out.emplace_back("C:\\Program Files\\Microsoft\\EdgeWebView\\Application");
  return out;
}

void check_webview_runtime(const std::optional<std::string>& browser_folder_env,
                           const std::vector<std::filesystem::path>& candidates) {
  if (browser_folder_env) {
    append_webview_log(fmt::format(
        "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER déjà défini par l'environnement : {} — respecté, aucune modification.",
        *browser_folder_env));
    return;
  }
  // Selects the closing line only; the search goes on after a hit, so several installed versions
  // are all logged.
  bool found = false;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    std::filesystem::directory_iterator it(candidate, ec);
    if (ec) continue;  // missing or unreadable: skipped without a line
    // increment(ec) reports a failure through ec instead of throwing, so a listing that breaks
    // midway ends this candidate and the next one is still tried.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      // Version folders are named after the runtime version, such as 124.0.2478.80.
      if (name.empty() || name[0] < '0' || name[0] > '9') continue;
      // The status itself is dropped and exe_ec alone decides. A link is looked at as such,
      // without following it.
      std::error_code exe_ec;
      (void)std::filesystem::symlink_status(it->path() / "msedgewebview2.exe", exe_ec);
      if (exe_ec) continue;
      append_webview_log(fmt::format(
          "Runtime WebView2 détecté (informatif) : {} — laissé à la résolution Evergreen du loader.",
          it->path().string()));
      found = true;
    }
  }
  if (found) {
    append_webview_log(
        "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER laissé NON DÉFINI (résolution Evergreen). C'est le comportement voulu : "
        "robuste aux mises à jour d'Edge.");
  } else {
    append_webview_log(
        "AUCUN runtime WebView2 détecté dans les emplacements standards. Le loader tentera sa propre résolution ; si "
        "l'app reste blanche, (ré)installer le WebView2 Runtime Evergreen.");
  }
}

}  // namespace tevra::core
