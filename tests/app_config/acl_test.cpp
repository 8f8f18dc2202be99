/*
 * Checks which commands a page in a web view may call, how glob patterns match names and
 * addresses, and which addresses may be opened through the shell. Most permission tests ask one
 * shared authority built from the application's own tables, through a helper that turns the
 * refusal text into a yes or no. The denied-table test fills a small table by hand and reads the
 * refusal directly, so a true value there means refused. Patterns are compiled first and matched
 * second, because compiling can fail.
 */
#include "platform/shell/acl.hpp"

#include <gtest/gtest.h>

#include "app_config/permissions.hpp"

namespace tevra::platform::shell {
namespace {

constexpr std::string_view kLocal = "http://luvex.localhost/index.html";
constexpr std::string_view kRemote = "https://login.example.com/authorize";
constexpr std::string_view kSignInWindows[] = {"auth", "portal", "logout", "auth_silent", "auth_windows"};

// Built on the first call and then shared by tests that just read it. The access table is resolved
// from the manifests before they are moved into the authority; the other way round it would be
// resolved from a moved-from table.
const PermissionAuthority& authority() {
  static const PermissionAuthority a = [] {
    auto manifests = app_config::make_manifest_table();
    auto access = app_config::make_resolved_access(manifests);
    return PermissionAuthority(std::move(manifests), std::move(access));
  }();
  return a;
}

// check_command gives nothing when the call is admitted and a text when it is refused, hence the
// negation. The defaults are the local page in main, so a test names just the part it varies.
bool admitted(std::string_view key, std::string_view window = "main", std::string_view origin = kLocal) {
  return !authority().check_command(key, window, origin);
}

TEST(PermissionAuthority, GrantedShellCommandsOnlyFromTheEmbeddedFrontEndInMainAndSuggestions) {
  for (auto window : {"main", "suggestions"}) {
    EXPECT_TRUE(admitted("plugin:window|close", window));
    EXPECT_TRUE(admitted("plugin:window|internal_toggle_maximize", window));
    EXPECT_TRUE(admitted("plugin:window|title", window));
  }
  // The window is enough to refuse: the local page, admitted in main, is turned away here as well.
  for (auto window : kSignInWindows) {
    EXPECT_FALSE(admitted("plugin:window|close", window)) << window;
    EXPECT_FALSE(admitted("plugin:window|close", window, kRemote)) << window;
  }
  EXPECT_EQ(authority().check_command("plugin:window|close", "auth", kRemote),
            "Command plugin:window|close not allowed by ACL");
}

// Walks the allowed table itself, so a key granted later is covered without a new row. The first
// check also demands that each allowed key works from main; a key granted to suggestions alone
// would fail it.
TEST(PermissionAuthority, ARemotePageInMainIsRefusedEveryKey) {
  for (const auto& [key, grants] : authority().access().allowed) {
    EXPECT_TRUE(admitted(key, "main", kLocal)) << key;
    EXPECT_FALSE(admitted(key, "main", kRemote)) << key;
    // The host begins with the embedded one and then goes on, so a bare prefix comparison would
    // admit it.
    EXPECT_FALSE(admitted(key, "suggestions", "http://luvex.localhost.evil.example/")) << key;
  }
}

TEST(PermissionAuthority, AdmitsExactlyTheResolvedKeys) {
  struct Case {
    const char* key;
    bool admitted;
  };
  // A grant covers one command, not its whole plugin: restart is admitted while exit is refused.
  // The last three rows are near misses of the admitted plugin:window|close (a capital, a trailing
  // space, a longer prefix), so a key has to match to the byte.
  const Case cases[] = {
      {"plugin:process|restart", true},          {"plugin:process|exit", false},
      {"plugin:global-shortcut|register", true}, {"plugin:global-shortcut|unregister", true},
      {"plugin:global-shortcut|is_registered", false}, {"plugin:global-shortcut|register_all", false},
      {"plugin:global-shortcut|unregister_all", false}, {"plugin:os|hostname", false},
      {"plugin:os|arch", true},                  {"plugin:os|locale", true},
      {"plugin:shell|open", true},               {"plugin:shell|execute", false},
      {"plugin:shell|spawn", false},             {"plugin:shell|kill", false},
      {"plugin:shell|stdin_write", false},       {"plugin:dialog|message", true},
      {"plugin:dialog|open", true},              {"plugin:dialog|save", true},
      {"plugin:dialog|ask", false},              {"plugin:dialog|confirm", false},
      {"plugin:window|set_size", true},          {"plugin:window|set_max_size", true},
      {"plugin:window|set_always_on_top", true}, {"plugin:window|start_dragging", true},
      {"plugin:window|show", false},             {"plugin:window|hide", false},
      {"plugin:window|set_focus", false},        {"plugin:window|set_position", false},
      {"plugin:window|set_min_size", false},     {"plugin:window|unmaximize", false},
      {"plugin:window|unminimize", false},       {"plugin:window|center", false},
      {"plugin:webview|create_webview_window", true}, {"plugin:webview|set_webview_zoom", true},
      {"plugin:webview|set_webview_size", false}, {"plugin:webview|webview_close", false},
      {"plugin:webview|print", false},           {"plugin:Window|close", false},
      {"plugin:window|close ", false},           {"plugin:core:window|close", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admitted(c.key), c.admitted) << c.key;
}

TEST(PermissionAuthority, OwnCommandsOnlyFromTheEmbeddedFrontEndInMainAndSuggestions) {
  EXPECT_TRUE(admitted("get_window_mode", "main"));
  EXPECT_TRUE(admitted("save_tokens", "suggestions"));
  EXPECT_FALSE(admitted("get_window_mode", "main", kRemote));
  for (auto window : kSignInWindows) {
    EXPECT_FALSE(admitted("save_tokens", window, kRemote)) << window;
    EXPECT_FALSE(admitted("save_tokens", window, kLocal)) << window;
  }
  EXPECT_EQ(authority().check_command("read_local_file", "portal", kRemote),
            "Command read_local_file not allowed by ACL");
  // Own commands are never looked up in the table: no key, yet admitted.
  EXPECT_FALSE(authority().access().allowed.contains("get_window_mode"));
}

// A sign-in window showing a remote page is refused plugin:window|close above, so it is the
// command's name that admits this call.
TEST(PermissionAuthority, TheChannelCommandIsExempt) {
  EXPECT_TRUE(admitted(kChannelCommand, "auth", kRemote));
}

TEST(PermissionAuthority, EmbeddedOriginIsTheApplicationSchemeAndNothingLikeIt) {
  for (auto origin : {"http://luvex.localhost", "http://luvex.localhost/", "http://luvex.localhost/popup.html?x=1",
                      "http://luvex.localhost#top"})
    EXPECT_TRUE(is_embedded_origin(origin)) << origin;
  // The name must be the complete host, without a port and under http. In the two backslash rows a
  // browser reads the backslash as a slash, which makes evil.com the host, while a search for the
  // text after '@' or for the host's ending would find the embedded name.
  for (auto origin : {"https://luvex.localhost", "http://luvex.localhost.evil.example", "http://luvex.localhost:8080/",
                      "http://luvex.localhostx/", "http://evil.example/http://luvex.localhost", "", "null",
                      "http://evil.com\\@luvex.localhost/", "http://evil.com\\.luvex.localhost"})
    EXPECT_FALSE(is_embedded_origin(origin)) << origin;
}

// Without remote_url the grant keeps its default origin, which the next test uses as the local
// one. Compiled patterns are dereferenced unchecked, so pass well-formed ones.
CommandGrant grant(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                   std::optional<std::string> remote_url = std::nullopt) {
  CommandGrant g;
  for (auto& w : windows) g.windows.push_back(*GlobPattern::compile(w));
  for (auto& w : webviews) g.webviews.push_back(*GlobPattern::compile(w));
  if (remote_url) g.origin = {GrantOrigin::Kind::remote, *GlobPattern::compile(*remote_url)};
  return g;
}

// For x, "main*" allows both main-1 and main-2, and the denied entry then takes main-2 back. For y
// no window is listed, so the web view's name decides: '?' takes one character, which fits view-1
// and not view-10. For z a remote grant does not extend to the local page.
TEST(PermissionAuthority, DeniedTableWinsAndPatternsMatchWebViewsWindowsAndRemoteUrls) {
  ResolvedAccess access;
  access.allowed["plugin:a|x"].push_back(grant({"main*"}));
  access.denied["plugin:a|x"].push_back(grant({"main-2"}));
  access.allowed["plugin:a|y"].push_back(grant({}, {"view-?"}));
  access.allowed["plugin:a|z"].push_back(grant({"main"}, {}, "https://*.example.com/*"));
  PermissionAuthority a({}, std::move(access));
  EXPECT_FALSE(a.check_command("plugin:a|x", "main-1", kLocal));
  EXPECT_TRUE(a.check_command("plugin:a|x", "main-2", kLocal));
  EXPECT_FALSE(a.check_command("plugin:a|y", "other", kLocal, "view-1"));
  EXPECT_TRUE(a.check_command("plugin:a|y", "other", kLocal, "view-10"));
  EXPECT_FALSE(a.check_command("plugin:a|z", "main", "https://app.example.com/page"));
  EXPECT_TRUE(a.check_command("plugin:a|z", "main", "https://example.org/page"));
  EXPECT_TRUE(a.check_command("plugin:a|z", "main", kLocal));
}

TEST(GlobPattern, CompilesWellFormedPatternsOnly) {
  EXPECT_TRUE(GlobPattern::compile("main"));
  // A ']' straight after '[' is a member of the class, so this class holds ']' and 'b' and closes
  // at the second bracket. In the next pattern the quoted '[' opens no class, so nothing is left
  // unclosed.
  EXPECT_TRUE(GlobPattern::compile("a[]b]c"));
  EXPECT_TRUE(GlobPattern::compile("a\\[b"));
  EXPECT_FALSE(GlobPattern::compile("a[bc"));
  EXPECT_FALSE(GlobPattern::compile("[!"));
  auto p = *GlobPattern::compile("auth_*");
  EXPECT_TRUE(p.matches("auth_silent"));
  EXPECT_FALSE(p.matches("auth"));
  EXPECT_FALSE(GlobPattern::compile("main")->matches("Main"));
}

// The matcher's rules, the same on every system: '*' and '?' cross '/', a backslash quotes (a
// trailing one matches nothing), classes negate, range and name.
TEST(GlobPattern, MatchesAsTheShellDoesOnEverySystem) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  // A pattern must cover the whole subject: "*a*b" fails on "ab-a" because an 'a' remains at the
  // end, and "view-[0-9]" fails on "view-10" because a digit remains. A '-' at the end of a class
  // stands for itself. "*.example.com" keeps its dot, so the bare domain does not match.
  const Case cases[] = {
      {"*", "", true},
      {"*", "a/b", true},
      {"?", "/", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"main-*", "main-", true},
      {"*a*b*", "xxaYYbzz", true},
      {"*a*b", "ab-a", false},
      {"[abc]x", "bx", true},
      {"[!abc]x", "bx", false},
      {"[^abc]x", "dx", true},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[\\]]", "]", true},
      {"[[:digit:]]*", "7up", true},
      {"[[:digit:]]*", "up", false},
      {"[[:upper:][:digit:]]", "Q", true},
      {"a\\*b", "a*b", true},
      {"a\\*b", "axb", false},
      {"\\a", "a", true},
      {"a\\", "a\\", false},
      {"a\\", "a", false},
      {"view-[0-9]", "view-10", false},
      {"view-[0-9]*", "view-10", true},
      {"https://*.example.com/*", "https://a.b.example.com/p?q", true},
      {"https://*.example.com/*", "https://example.com/", false},
      {"é*", "été", true},
  };
  for (const auto& [pattern, subject, matches] : cases) {
    const auto compiled = GlobPattern::compile(pattern);
    // Stops the test before the dereference below. The pattern with a trailing backslash must
    // compile too, although it then matches neither of its subjects.
    ASSERT_TRUE(compiled) << pattern;
    EXPECT_EQ(compiled->matches(subject), matches) << pattern << " against " << subject;
  }
}

TEST(ShellOpen, OnlyWebMailAndTelephoneAddressesOpen) {
  // check_open_address returns a value on refusal, so false means the address may open. The
  // upper-case row shows that the scheme's case does not count.
  for (auto ok : {"https://www.example.com/page?q=1", "http://example.com", "HTTPS://EXAMPLE.COM/", "mailto:doc@example.com",
                  "tel:+33123456789"})
    EXPECT_FALSE(check_open_address(ok)) << ok;
  for (auto bad : {"file:///etc/passwd", "C:\\Windows\\System32\\calc.exe", "calc.exe", "javascript:alert(1)",
                   "ms-settings:privacy", "smb://host/share", "https://", "http:///path", "mailto:", " https://x.example",
                   "https://x.example/\n", "", "//example.com", "https:example.com"})
    EXPECT_TRUE(check_open_address(bad)) << bad;
}

}  // namespace
}  // namespace tevra::platform::shell
