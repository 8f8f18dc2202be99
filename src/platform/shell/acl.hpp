#pragma once
// The shell's permission authority: it decides, for every call the front end makes through the
// command bridge, whether the calling page may make it.
//
// For the command bridge:
//
//   std::optional<std::string> PermissionAuthority::check_command(
//       std::string_view command, std::string_view window_label, std::string_view origin,
//       std::optional<std::string_view> webview_label = std::nullopt) const;
//
//   nullopt: the call is admitted; otherwise the refusal text ("Command {} not allowed by ACL"),
//   which is the reply the page receives. `origin` is the calling page's URL (or its origin);
//   pages of the embedded front end have the origin `kAppOrigin`. `webview_label` defaults to
//   the window label (each window holds one web view of the same label).
//
//   - "plugin:..." keys are judged by the resolved command table: the denied table first, then
//     the grants of the key (origin, then web view or window patterns).
//   - `kChannelCommand`, through which the shell hands streamed replies back, is exempt.
//   - Every other command is one of the system's own. Those are admitted only from the embedded
//     front end in "main" or "suggestions": the sign-in windows show remote pages, which must
//     not reach file, token or paste commands.
//
//   std::optional<std::string> check_open_address(std::string_view address);
//
//   For the handler of "plugin:shell|open": nullopt when the address may be opened (http,
//   https, mailto and tel only), else the refusal text.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/scheme.hpp"  // kAppOrigin: the origin of the embedded front end

namespace tevra::platform::shell {

inline constexpr std::string_view kChannelCommand = "plugin:__LUVEX_CHANNEL__|fetch";
inline constexpr std::string_view kPluginPrefix = "plugin:";

// ---- Permission manifests: which permissions each command namespace knows ----

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Permission identifiers of the same manifest, or "namespace:set" references in "core".
  std::vector<std::string> permissions;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  // Scope values as JSON texts.
  std::optional<std::vector<std::string>> scope_allow;
  std::optional<std::vector<std::string>> scope_deny;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> version;  // never 0
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::optional<std::string> global_scope_schema;  // JSON text
  std::map<std::string, Permission> permissions;   // key == identifier
  std::map<std::string, PermissionSet> permission_sets;
};

// Namespace ("core:window", "dialog", ...) to manifest, in octet order.
using ManifestTable = std::map<std::string, Manifest>;

// ---- The resolved command table ----

// A shell-style wildcard pattern ('*', '?', '[...]') matched against a whole label or URL.
class GlobPattern {
 public:
  static std::expected<GlobPattern, std::string> compile(std::string text);
  bool matches(std::string_view subject) const;
  const std::string& text() const { return text_; }

 private:
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct GrantOrigin {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::optional<GlobPattern> url;  // remote only
};

struct CommandGrant {
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  GrantOrigin origin;
  std::optional<std::uint64_t> scope_id;
};

struct ResolvedScope {
  std::vector<std::string> allow;  // JSON texts
  std::vector<std::string> deny;
};

using CommandTable = std::map<std::string, std::vector<CommandGrant>>;

struct ResolvedAccess {
  CommandTable allowed;
  CommandTable denied;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;
  // When set, the system's own commands are also looked up in the tables above.
  bool own_commands_checked = false;
};

// True for a page of the embedded front end: `origin` is kAppOrigin itself or a URL under it.
bool is_embedded_origin(std::string_view origin);

std::string refusal_text(std::string_view command);

class PermissionAuthority {
 public:
  PermissionAuthority(ManifestTable manifests, ResolvedAccess access);

  std::optional<std::string> check_command(std::string_view command, std::string_view window_label,
                                           std::string_view origin,
                                           std::optional<std::string_view> webview_label = std::nullopt) const;

  const ManifestTable& manifests() const { return manifests_; }
  const ResolvedAccess& access() const { return access_; }

 private:
  bool table_admits(const CommandTable& table, std::string_view command, std::string_view window,
                    std::string_view webview, std::string_view origin) const;

  ManifestTable manifests_;
  ResolvedAccess access_;
};

// The windows whose embedded pages may call the system's own commands.
inline constexpr std::string_view kOwnCommandWindows[] = {"main", "suggestions"};

std::optional<std::string> check_open_address(std::string_view address);

}  // namespace tevra::platform::shell
