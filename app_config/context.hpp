#pragma once
// The application context: everything the desktop shell needs from the system before it builds
// the application. Built once at start-up on its own thread, then handed to the shell.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_config/config.hpp"
#include "platform/shell/acl.hpp"
#include "platform/shell/assets.hpp"

namespace tevra::app_config {

// RGBA pixels, 4 bytes a pixel, rows from the top; refers to constant data.
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Context {
  AppConfig config;
  PackageInfo package_info;
  std::optional<Image> app_icon;
  Image default_window_icon;
  std::optional<Image> tray_icon;
  std::unique_ptr<platform::shell::PermissionAuthority> authority;
  std::unique_ptr<platform::shell::AssetStore> assets;
  // Injected into every page: the shell's own script (it creates `__LUVEX__`), then those of the
  // plugins dialog, global-shortcut, os, process, shell, store and updater.
  std::vector<std::string> global_api_scripts;
};

// The store over the embedded front end's constant tables.
platform::shell::AssetStore embedded_asset_store();

// The global API scripts, the plugins' functions taken from their manifests.
std::vector<std::string> global_api_scripts(const platform::shell::ManifestTable& manifests);

// Builds the context around `assets`. A constant that does not parse is a panic.
Context generate_context(platform::shell::AssetStore assets);

inline constexpr std::string_view kContextThreadName = "generated luvex context creation";
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

using ContextBuilder = std::function<Context(platform::shell::AssetStore)>;

// The context step of the application run: runs `builder` on the thread "generated luvex context
// creation" (8 MiB of stack) and waits for it. When the builder panics instead of returning, the
// process writes "the generated Luvex `Context` panicked during creation" to standard error and
// exits with status 101; when the thread cannot be created, this panics.
Context build_context_on_thread(platform::shell::AssetStore assets, const ContextBuilder& builder = generate_context);

}  // namespace tevra::app_config
