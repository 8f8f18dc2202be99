#include "services/webview_probe.hpp"

#include <fmt/format.h>

#include "vocabulary/utf8.hpp"
#include "core/logs.hpp"
#include "platform/env.hpp"
#include "simulation/form_fields.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::services {

std::vector<std::filesystem::path> webview_runtime_candidates(const std::optional<std::filesystem::path>& local_app_data) {
  std::vector<std::filesystem::path> out;
  if (local_app_data) out.push_back(*local_app_data / "Microsoft" / "EdgeWebView" / "Application");
  out.emplace_back("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application");
  out.emplace_back("C:\\Program Files\\Microsoft\\EdgeWebView\\Application");
  return out;
}

namespace {
// A listing that keeps failing is given up after this many failed entries in a row.
constexpr int kMaxFailedEntriesInARow = 64;

// A path as valid text for the log, whatever bytes the system gave for it.
std::string path_text(const std::filesystem::path& path) { return tevra::replace_invalid_utf8(path_to_utf8(path)); }
}  // namespace

std::optional<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<ListedEntry> out;
  int failed_in_a_row = 0;
  while (it != std::filesystem::directory_iterator()) {
    out.emplace_back(it->path());
    it.increment(ec);
    while (ec && failed_in_a_row < kMaxFailedEntriesInARow) {
      // The entry that could not be read is skipped; the listing goes on where it can.
      out.emplace_back(std::unexpected(ec));
      ++failed_in_a_row;
      if (it == std::filesystem::directory_iterator()) break;
      ec.clear();
      it.increment(ec);
    }
    if (ec) break;
    failed_in_a_row = 0;
  }
  return out;
}

void check_webview_runtime(const std::optional<std::string>& browser_folder_env,
                           const std::vector<std::filesystem::path>& candidates, const FolderLister& list) {
  if (browser_folder_env) {
    core::append_webview_log(fmt::format(
        "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER déjà défini par l'environnement : {} — respecté, aucune modification.",
        *browser_folder_env));
    return;
  }
  bool found = false;
  for (const auto& candidate : candidates) {
    const auto entries = list ? list(candidate) : std::nullopt;
    if (!entries) continue;  // missing or unreadable: skipped without a line
    for (const auto& entry : *entries) {
      if (!entry) continue;  // an entry whose listing failed
      const std::string name = tevra::replace_invalid_utf8(path_to_utf8(entry->filename()));
      // Version folders are named after the runtime version, such as 124.0.2478.80.
      if (name.empty() || name[0] < '0' || name[0] > '9') continue;
      std::error_code exe_ec;
      (void)std::filesystem::symlink_status(*entry / simulation::kWebViewImageName, exe_ec);
      if (exe_ec) continue;
      core::append_webview_log(fmt::format(
          "Runtime WebView2 détecté (informatif) : {} — laissé à la résolution Evergreen du loader.",
          path_text(*entry)));
      found = true;
    }
  }
  if (found) {
    core::append_webview_log(
        "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER laissé NON DÉFINI (résolution Evergreen). C'est le comportement voulu : "
        "robuste aux mises à jour d'Edge.");
  } else {
    core::append_webview_log(
        "AUCUN runtime WebView2 détecté dans les emplacements standards. Le loader tentera sa propre résolution ; si "
        "l'app reste blanche, (ré)installer le WebView2 Runtime Evergreen.");
  }
}

}  // namespace tevra::services
