/*
 * Assembles the record the desktop shell starts from: configuration, package information, a
 * computed icon, permission authority, assets and the scripts injected into pages.
 * build_context_on_thread runs a builder, by default generate_context, on a separate thread and
 * waits for the result. generate_context makes one manifest table and uses it three times: to
 * resolve access, to write the plugin scripts, and finally to fill the authority, which takes it
 * over. The scripts depend on their order, since the first creates the object that the plugin
 * scripts extend.
 */
#include "app_config/context.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "app_config/embedded_assets.hpp"
#include "app_config/permissions.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"

namespace tevra::app_config {
namespace shell = platform::shell;

namespace {

constexpr std::uint32_t kIconSide = 16;

// The product's logo at 16 by 16: a white "T" on a blue disc over white, fully opaque.
constexpr std::array<std::uint8_t, kIconSide * kIconSide * 4> make_default_icon() {
  std::array<std::uint8_t, kIconSide * kIconSide * 4> px{};
  for (std::uint32_t y = 0; y < kIconSide; ++y) {
    for (std::uint32_t x = 0; x < kIconSide; ++x) {
      // Doubled coordinates put the centre between pixels 7 and 8 and run from -15 to 15. At x =
      // 0, y = 7 the sum is 225 + 1, just outside the disc; at x = 1 it is 170, inside.
      const int dx = 2 * static_cast<int>(x) - 15, dy = 2 * static_cast<int>(y) - 15;
      const bool disc = dx * dx + dy * dy <= 15 * 15;
      const bool letter = (y >= 4 && y <= 5 && x >= 4 && x <= 11) || (y >= 6 && y <= 12 && x >= 7 && x <= 8);
      const bool blue = disc && !letter;
      std::uint8_t* p = &px[(y * kIconSide + x) * 4];
      p[0] = blue ? 0x1f : 0xff;
      p[1] = blue ? 0x5f : 0xff;
      p[2] = blue ? 0xd1 : 0xff;
      p[3] = 0xff;
    }
  }
  return px;
}

// Static storage matters here: the Image in the context holds only a span over these pixels.
constexpr auto kDefaultIconPixels = make_default_icon();

// The early return keeps a second injection from redefining the property. The value object is left
// extensible so that plugin scripts can add members, and the internals are looked up only when
// invoke is called.
constexpr std::string_view kShellGlobalScript = R"js((function () {
  if (window.__LUVEX__) return;
  const invoke = (cmd, args = {}) => window.__LUVEX_INTERNALS__.invoke(cmd, args);
  Object.defineProperty(window, "__LUVEX__", { value: { core: { invoke } }, enumerable: true });
})();
)js";

// ns is the manifest key and command namespace; property is the JavaScript name, which cannot
// contain the hyphen of "global-shortcut".
struct PluginScript {
  std::string_view ns;
  std::string_view property;
};
constexpr PluginScript kPluginScripts[] = {
    {"dialog", "dialog"}, {"global-shortcut", "globalShortcut"}, {"os", "os"},          {"process", "process"},
    {"shell", "shell"},   {"store", "store"},                    {"updater", "updater"},
};

// "download_and_install" becomes "downloadAndInstall". The character after an underscore must be a
// lower-case ASCII letter, as the case shift is plain arithmetic.
std::string camel_case(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

// Functions come from the declared commands, not from what is granted, so a listed function may
// still lack a grant. Duplicates are dropped because several permissions can allow one command:
// ask, confirm and message in dialog give a single message function.
std::string plugin_script(const shell::Manifest& manifest, const PluginScript& plugin) {
  std::vector<std::string> commands;
  for (const auto& [id, permission] : manifest.permissions)
    for (const auto& c : permission.commands_allow)
      if (std::find(commands.begin(), commands.end(), c) == commands.end()) commands.push_back(c);
  std::sort(commands.begin(), commands.end());
  std::string js = "if (window.__LUVEX__) {\n  window.__LUVEX__." + std::string(plugin.property) + " = Object.freeze({\n";
  for (const auto& c : commands)
    js += "    " + camel_case(c) + ": (args) => window.__LUVEX__.core.invoke(\"" + command_key(plugin.ns, c) +
          "\", args),\n";
  return js + "  });\n}\n";
}

}  // namespace

shell::AssetStore embedded_asset_store() {
  return shell::AssetStore(embedded::entries(), embedded::global_hashes(), embedded::pages());
}

std::vector<std::string> global_api_scripts(const shell::ManifestTable& manifests) {
  std::vector<std::string> scripts{std::string(kShellGlobalScript)};
  for (const auto& plugin : kPluginScripts) {
    auto it = manifests.find(std::string(plugin.ns));
    if (it == manifests.end()) fail_unwrap();
    scripts.push_back(plugin_script(it->second, plugin));
  }
  return scripts;
}

Context generate_context(shell::AssetStore assets) {
  AppConfig config = make_app_config();
  auto store = std::make_unique<shell::AssetStore>(std::move(assets));
  PackageInfo package_info = make_package_info();
  shell::ManifestTable manifests = make_manifest_table();
  shell::ResolvedAccess access = make_resolved_access(manifests);
  auto scripts = global_api_scripts(manifests);
  // The manifests are moved away here, so access and scripts must be derived before this line.
  auto authority = std::make_unique<shell::PermissionAuthority>(std::move(manifests), std::move(access));

  Context context;
  context.config = std::move(config);
  context.package_info = std::move(package_info);
  context.default_window_icon = Image{kDefaultIconPixels, kIconSide, kIconSide};
  context.authority = std::move(authority);
  context.assets = std::move(store);
  context.global_api_scripts = std::move(scripts);
  return context;
}

Context build_context_on_thread(shell::AssetStore assets, const ContextBuilder& builder) {
  std::optional<Context> context;
  // The lambda captures locals by reference, which holds because join is called before this
  // function returns.
  auto handle = core::spawn_thread(core::ThreadOptions{std::string(kContextThreadName), kContextThreadStackSize},
                                   [&] { context.emplace(builder(std::move(assets))); });
  if (!handle) core::panic("unable to create thread with 8MiB stack: " + handle.error());
  auto joined = handle->join();
  if (!joined || !context) {
    // Written directly: the logs may not be set up, and no window has been shown yet.
    std::fputs("the generated Luvex `Context` panicked during creation\n", stderr);
    // _Exit does not promise to flush open streams, so they are flushed first.
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(*context);
}

}  // namespace tevra::app_config
