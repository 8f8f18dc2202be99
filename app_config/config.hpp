#pragma once
// The application configuration and the package information: built-in constant records the shell
// reads before the first window opens. Nothing changes them while the program runs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevra::app_config {

inline constexpr std::string_view kProductName = "Tevra IA";
inline constexpr std::string_view kVersion = "1.6.67";
inline constexpr std::string_view kIdentifier = "com.tevra.tevra-luvex-app";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainPage = "index.html";
inline constexpr std::string_view kDevServerUrl = "http://localhost:3333/";
inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr std::string_view kDeepLinkScheme = "tevra-luvex";
inline constexpr std::string_view kDescription =
    "Tevra dictation helping medical staff to transcribe consultation and dictation";
inline constexpr std::string_view kPackageName = "tevra-luvex-app";
// The install modes the updater's configuration reader accepts.
inline constexpr std::string_view kInstallModes[] = {"basicUi", "quiet", "passive"};

struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" at least
  std::string text() const;
};
// scheme "://" host [":" port] [path]; the scheme is lower-cased, the path "/" when empty.
std::expected<Url, std::string> parse_url(std::string_view text);

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
std::expected<SemVer, std::string> parse_semver(std::string_view text);

enum class Theme { light, dark };

// The keys of the shell's window configuration format; absent ones are the shell's defaults.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // an application page
  std::string title;
  std::optional<std::string> user_agent;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool always_on_top = false, always_on_bottom = false;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false;
  bool transparent = false;
  bool shadow = true;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool visible_on_all_workspaces = false;
  std::optional<Theme> theme;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool hidden_title = false, accept_first_mouse = false, disable_input_accessory_view = false;
};

struct SecurityConfig {
  std::string csp;
  bool freeze_prototype = false;
  std::vector<std::string> capabilities;  // none: the grant is built in, resolved
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> schema;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_api = true;
  Url dev_url;
  std::filesystem::path frontend_dist;
  std::vector<std::string> icons;
  // Plugin name to its configuration, members in declaration order.
  nlohmann::ordered_json plugins;

  const WindowConfig* window(std::string_view label) const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The configured content security policy: eight directives, "; " between them.
std::string content_security_policy();

// Build the two records; a constant that does not parse is a fatal stop (it cannot happen with
// the values above).
AppConfig make_app_config();
PackageInfo make_package_info();

// The minisign public-key file that the updater's key setting encodes (Base64, one line).
std::expected<std::string, std::string> decode_updater_public_key(std::string_view setting);

// Standard Base64 without line breaks; nothing when `text` is not exactly that.
std::optional<std::string> base64_decode(std::string_view text);

// The fatal report of a constant that does not parse.
[[noreturn]] void fail_unwrap();

template <typename T>
T unwrap(std::expected<T, std::string> value) {
  if (!value) fail_unwrap();
  return std::move(*value);
}

}  // namespace tevra::app_config
