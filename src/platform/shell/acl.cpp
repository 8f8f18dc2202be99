#include "platform/shell/acl.hpp"

#include <algorithm>
#include <cctype>

namespace tevra::platform::shell {

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string text) {
  // The matcher (as fnmatch does) treats a class that never closes as literal text; refuse it
  // instead so a typo in a grant cannot widen or narrow it unnoticed.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] != '[') continue;
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '!' || text[j] == '^')) ++j;
    if (j < text.size() && text[j] == ']') ++j;  // a leading ']' is a member
    while (j < text.size() && text[j] != ']') ++j;
    if (j >= text.size()) return std::unexpected("invalid pattern " + text + ": unclosed character class");
    i = j;
  }
  if (text.find('\0') != std::string::npos) return std::unexpected(std::string("invalid pattern: NUL character"));
  return GlobPattern(std::move(text));
}

bool is_embedded_origin(std::string_view origin) {
  // Parsed, not compared as text: "http://luvex.localhost.example", "http://luvex.localhost:8080"
  // and "http://evil.com\@luvex.localhost" are other origins.
  return url_origin(origin) == kAppOrigin;
}

std::string refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

PermissionAuthority::PermissionAuthority(ManifestTable manifests, ResolvedAccess access)
    : manifests_(std::move(manifests)), access_(std::move(access)) {}

namespace {
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view subject) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const GlobPattern& p) { return p.matches(subject); });
}

bool origin_matches(const GrantOrigin& grant, std::string_view origin) {
  if (grant.kind == GrantOrigin::Kind::local) return is_embedded_origin(origin);
  // A remote grant never covers the embedded front end, whatever its pattern says.
  return !is_embedded_origin(origin) && grant.url && grant.url->matches(origin);
}
}  // namespace

bool PermissionAuthority::table_admits(const CommandTable& table, std::string_view command, std::string_view window,
                                       std::string_view webview, std::string_view origin) const {
  auto it = table.find(std::string(command));
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& g) {
    return origin_matches(g.origin, origin) && (any_matches(g.webviews, webview) || any_matches(g.windows, window));
  });
}

std::optional<std::string> PermissionAuthority::check_command(std::string_view command, std::string_view window_label,
                                                              std::string_view origin,
                                                              std::optional<std::string_view> webview_label) const {
  const std::string_view webview = webview_label.value_or(window_label);
  const bool shell_command = command.starts_with(kPluginPrefix);
  if (command == kChannelCommand) return std::nullopt;

  if (shell_command || access_.own_commands_checked) {
    if (table_admits(access_.denied, command, window_label, webview, origin)) return refusal_text(command);
    if (table_admits(access_.allowed, command, window_label, webview, origin)) return std::nullopt;
    return refusal_text(command);
  }

  // The system's own commands: only the embedded front end in its two windows.
  const bool own_window = std::any_of(std::begin(kOwnCommandWindows), std::end(kOwnCommandWindows),
                                      [&](std::string_view w) { return w == window_label; });
  if (own_window && is_embedded_origin(origin)) return std::nullopt;
  return refusal_text(command);
}

std::optional<std::string> check_open_address(std::string_view address) {
  auto refuse = [&] {
    return "Refused to open " + std::string(address) + ": only http, https, mailto and tel addresses may be opened";
  };
  // Control characters and blanks could be trimmed or reinterpreted by the program that opens it.
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7f) return refuse();
  auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return refuse();
  std::string scheme(address.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view rest = address.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/') return refuse();
    return std::nullopt;
  }
  if (scheme == "mailto" || scheme == "tel") {
    if (rest.empty()) return refuse();
    return std::nullopt;
  }
  return refuse();
}

}  // namespace tevra::platform::shell
