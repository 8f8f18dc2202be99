/*
 * Checks the permission tables in two stages: the manifests, which give a namespace its
 * permissions and default set, and the resolved access built from them, which maps a key such as
 * plugin:os|arch to the grants that allow it. manifests() and access() build their table once and
 * hand out const references, so the tests share both tables and can run in any order. Counts,
 * orders and names are written out, so adding a command changes several tests at once. The last
 * test calls resolve_grant on small declarations of its own to see failures and denials.
 */
#include "app_config/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tevra::app_config {
namespace {
namespace shell = platform::shell;

// Built on the first call and kept until the process ends, so the references given out stay valid
// in later tests.
const shell::ManifestTable& manifests() {
  static const shell::ManifestTable table = make_manifest_table();
  return table;
}
// The first call also builds the manifests, since the grants are resolved against that same table.
const shell::ResolvedAccess& access() {
  static const shell::ResolvedAccess resolved = make_resolved_access(manifests());
  return resolved;
}

// Lists the commands allowed by a namespace's default set, in the set's own order. The namespace
// must exist and have a default set. It cannot be used for core, whose set names other sets such
// as core:path:default: these are not among core's permissions, so at() would throw.
std::vector<std::string> default_commands(const std::string& ns) {
  std::vector<std::string> out;
  for (const auto& id : manifests().at(ns).default_set->permissions)
    for (const auto& c : manifests().at(ns).permissions.at(id).commands_allow) out.push_back(c);
  return out;
}

TEST(PermissionManifests, SeventeenNamespacesInOctetOrder) {
  std::vector<std::string> names;
  // Collected in iteration order, so the comparison checks the table's order as well as its
  // content. core precedes core:app because a prefix sorts first.
  for (const auto& [name, manifest] : manifests()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                             "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                             "global-shortcut", "os", "process", "shell", "store", "updater"}));
}

TEST(PermissionManifests, CountsOfPermissionsCommandsAndDefaultSets) {
  // commands counts distinct names over both the allow and the deny lists, so it is usually half
  // of permissions. dialog differs: its 10 permissions cover 3 commands, because ask and confirm
  // stand for message.
  struct Row {
    const char* ns;
    std::size_t permissions, commands, defaults;
  };
  const Row rows[] = {{"core", 0, 0, 9},          {"core:app", 28, 14, 7},       {"core:event", 8, 4, 4},
                      {"core:image", 10, 5, 5},   {"core:menu", 44, 22, 22},     {"core:path", 16, 8, 8},
                      {"core:resources", 2, 1, 1}, {"core:tray", 22, 11, 11},    {"core:webview", 36, 18, 4},
                      {"core:window", 152, 76, 26}, {"dialog", 10, 3, 3},        {"global-shortcut", 10, 5, 0},
                      {"os", 16, 8, 7},           {"process", 4, 2, 2},          {"shell", 10, 5, 1},
                      {"store", 28, 14, 14},      {"updater", 8, 4, 4}};
  std::size_t total = 0;
  for (const auto& row : rows) {
    const auto& m = manifests().at(row.ns);
    std::set<std::string> commands;
    for (const auto& [id, p] : m.permissions) {
      // The map key repeats the permission's identifier, and the two must not drift apart.
      EXPECT_EQ(id, p.identifier);
      commands.insert(p.commands_allow.begin(), p.commands_allow.end());
      commands.insert(p.commands_deny.begin(), p.commands_deny.end());
    }
    EXPECT_EQ(m.permissions.size(), row.permissions) << row.ns;
    EXPECT_EQ(commands.size(), row.commands) << row.ns;
    // Ends the test here if the set is missing, since the next lines dereference it.
    ASSERT_TRUE(m.default_set) << row.ns;
    EXPECT_EQ(m.default_set->permissions.size(), row.defaults) << row.ns;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema);
    total += m.permissions.size();
  }
  // 318 permissions in the core namespaces plus 86 in the plugins. The sum runs over the rows, so
  // an added namespace shows up in the name test above and not here.
  EXPECT_EQ(total, 404u);
}

TEST(PermissionManifests, CoreBundlesTheBuiltInDefaultsByReference) {
  const auto& core = manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  // core has no permissions of its own; its default set only refers to the sets of the nine
  // built-in namespaces, and not in alphabetical order.
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionManifests, EveryPermissionAllowsOrDeniesExactlyOneCommandAndNothingElse) {
  const auto& window = manifests().at("core:window");
  const auto& allow = window.permissions.at("allow-set-title");
  // The identifier uses hyphens and the command it stands for uses underscores.
  EXPECT_EQ(allow.commands_allow, std::vector<std::string>{"set_title"});
  EXPECT_TRUE(allow.commands_deny.empty());
  const auto& deny = window.permissions.at("deny-set-title");
  EXPECT_TRUE(deny.commands_allow.empty());
  EXPECT_EQ(deny.commands_deny, std::vector<std::string>{"set_title"});
  for (const auto& [ns, m] : manifests())
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.commands_allow.size() + p.commands_deny.size(), 1u) << ns << " " << id;
      // Holds in both directions: the allow list is empty exactly when the identifier starts with
      // deny-.
      EXPECT_EQ(p.commands_allow.empty(), id.starts_with("deny-")) << id;
      EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version) << id;
    }
}

TEST(PermissionManifests, AllowPermissionsComeFirstThenDenyEachRunAlphabetical) {
  const auto& path = manifests().at("core:path").permissions;
  EXPECT_EQ(path.begin()->first, "allow-basename");
  EXPECT_EQ(std::prev(path.end())->first, "deny-resolve-directory");
  // core:path has 8 commands, so positions 0 to 7 hold the allow permissions and position 8 is the
  // first deny.
  EXPECT_EQ(std::next(path.begin(), 8)->first, "deny-basename");
}

TEST(PermissionManifests, DefaultSetsKeepTheirOwnOrder) {
  // Here resolve_directory comes before resolve: a default set is a list in its own order and must
  // not be sorted like the permission map.
  EXPECT_EQ(default_commands("core:path"), (std::vector<std::string>{"resolve_directory", "resolve", "normalize", "join",
                                                                     "dirname", "extname", "basename", "is_absolute"}));
  EXPECT_EQ(default_commands("core:app"), (std::vector<std::string>{"version", "name", "luvex_version", "identifier",
                                                                    "bundle_type", "register_listener", "remove_listener"}));
  EXPECT_EQ(default_commands("dialog"), (std::vector<std::string>{"message", "save", "open"}));
  EXPECT_EQ(default_commands("core:webview"), (std::vector<std::string>{"get_all_webviews", "webview_position",
                                                                        "webview_size", "internal_toggle_devtools"}));
  EXPECT_EQ(default_commands("core:window").back(), "internal_toggle_maximize");
  const auto os = default_commands("os");
  EXPECT_EQ(os.size(), 7u);
  // os has 8 commands and 7 defaults; hostname is the one left out and has to be granted by name.
  EXPECT_EQ(std::count(os.begin(), os.end(), "hostname"), 0);
  EXPECT_EQ(default_commands("shell"), std::vector<std::string>{"open"});
  // An empty default set grants nothing although 10 permissions exist, so shortcut commands have
  // to be granted one by one.
  EXPECT_TRUE(default_commands("global-shortcut").empty());
  EXPECT_EQ(manifests().at("global-shortcut").permissions.size(), 10u);
}

TEST(PermissionManifests, DialogAskAndConfirmStandForMessage) {
  const auto& dialog = manifests().at("dialog").permissions;
  // The three names share one command, so deny-ask names the very command that confirm and message
  // rely on.
  for (const char* name : {"ask", "confirm", "message"}) {
    EXPECT_EQ(dialog.at(std::string("allow-") + name).commands_allow, std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.at(std::string("deny-") + name).commands_deny, std::vector<std::string>{"message"});
  }
}

TEST(ResolvedCommands, HoldsOneHundredThirtyFourKeysAndOneHundredEightySixGrants) {
  const auto& allowed = access().allowed;
  EXPECT_EQ(allowed.size(), 134u);
  std::size_t grants = 0, patterns = 0;
  for (const auto& [key, list] : allowed) {
    EXPECT_FALSE(list.empty());
    // The bounds are met by real keys: plugin:os|arch has 7 + 2 + 1 + 4 = 14 characters, and
    // plugin:menu|set_as_windows_menu_for_nsapp has 7 + 4 + 1 + 29 = 41.
    EXPECT_GE(key.size(), 14u);
    EXPECT_LE(key.size(), 41u);
    grants += list.size();
    for (const auto& g : list) {
      // Both patterns are indexed just below, so a different size has to end the test first.
      ASSERT_EQ(g.windows.size(), 2u);
      EXPECT_EQ(g.windows[0].text(), "main");
      EXPECT_EQ(g.windows[1].text(), "suggestions");
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_EQ(g.origin.kind, shell::GrantOrigin::Kind::local);
      EXPECT_FALSE(g.scope_id);
      patterns += g.windows.size();
    }
  }
  EXPECT_EQ(grants, 186u);
  // 186 grants with 2 window patterns each make 372.
  EXPECT_EQ(patterns, 372u);
  EXPECT_TRUE(access().denied.empty());
  EXPECT_TRUE(access().command_scopes.empty());
  EXPECT_TRUE(access().global_scopes.empty());
  EXPECT_FALSE(access().own_commands_checked);
  EXPECT_EQ(allowed.at("plugin:os|arch").size(), 1u);
  EXPECT_TRUE(allowed.contains("plugin:menu|set_as_windows_menu_for_nsapp"));
}

TEST(ResolvedCommands, KeysAndGrantsPerNamespace) {
  struct Row {
    std::string ns;
    std::size_t keys, grants;
  };
  // The keys add up to 134 and the grants to 186, the totals checked above. Grants exceed keys
  // where a command is granted more than once, as in app with 7 keys and 14 grants.
  const Row rows[] = {{"app", 7, 14},    {"dialog", 3, 3},   {"event", 4, 8},       {"global-shortcut", 2, 2},
                      {"image", 5, 5},   {"menu", 22, 22},   {"os", 7, 7},          {"path", 8, 16},
                      {"process", 1, 1}, {"resources", 1, 1}, {"shell", 1, 1},      {"store", 14, 14},
                      {"tray", 11, 11},  {"updater", 4, 6},  {"webview", 7, 11},    {"window", 37, 64}};
  std::map<std::string, std::pair<std::size_t, std::size_t>> seen;
  for (const auto& [key, list] : access().allowed) {
    // The prefix plugin: is 7 characters long. In plugin:os|arch the bar is at 9, so 9 - 7 = 2
    // characters are taken, giving os. Built-in namespaces appear without their core: prefix.
    auto ns = key.substr(7, key.find('|') - 7);
    seen[ns].first += 1;
    seen[ns].second += list.size();
  }
  // Has to come before the loop, whose operator[] would add an empty entry for a missing namespace
  // and change the size.
  EXPECT_EQ(seen.size(), 16u);
  for (const auto& row : rows) {
    EXPECT_EQ(seen[row.ns].first, row.keys) << row.ns;
    EXPECT_EQ(seen[row.ns].second, row.grants) << row.ns;
  }
}

TEST(ResolvedCommands, IterationOrderAndGrantCounts) {
  const auto& allowed = access().allowed;
  EXPECT_EQ(allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(std::prev(allowed.end())->first, "plugin:window|toggle_maximize");
  // A position is counted from the start of the map; a key that is absent would give the map's
  // size.
  auto pos = [&](const char* k) { return std::distance(allowed.begin(), allowed.find(k)); };
  EXPECT_LT(pos("plugin:global-shortcut|register"), pos("plugin:image|from_bytes"));
  // Grants for one command are gathered in a list under its key, and repeated ones are kept, not
  // merged.
  EXPECT_EQ(allowed.at("plugin:window|internal_toggle_maximize").size(), 3u);
  EXPECT_EQ(allowed.at("plugin:window|close").size(), 1u);
  EXPECT_EQ(allowed.at("plugin:window|title").size(), 2u);
  EXPECT_EQ(allowed.at("plugin:updater|check").size(), 2u);
  EXPECT_EQ(allowed.at("plugin:updater|download_and_install").size(), 2u);
  // With 2 for check, 2 for download_and_install and 1 here, the fourth updater key has 1, which
  // gives the 6 grants counted above.
  EXPECT_EQ(allowed.at("plugin:updater|download").size(), 1u);
}

TEST(ResolvedCommands, KeysAreTheDefaultSetsWithTheFourStatedExceptions) {
  std::map<std::string, std::set<std::string>> keys;
  for (const auto& [key, list] : access().allowed) {
    auto bar = key.find('|');
    keys[key.substr(7, bar - 7)].insert(key.substr(bar + 1));
  }
  // Joins two lists into a set, so a command that is already a default does not count twice.
  auto plus = [](std::vector<std::string> base, std::vector<std::string> extra) {
    std::set<std::string> out(base.begin(), base.end());
    out.insert(extra.begin(), extra.end());
    return out;
  };
  for (const auto& [ns, m] : manifests()) {
    // Skipped because its default set holds references to other sets, which default_commands
    // cannot look up.
    if (ns == "core") continue;
    // Drops the 5 characters of core: so that the name matches the one used in command keys.
    const std::string short_ns = ns.starts_with("core:") ? ns.substr(5) : ns;
    const auto defaults = default_commands(ns);
    std::set<std::string> expected(defaults.begin(), defaults.end());
    // 4 defaults and 3 additions give the 7 webview keys; for window, 26 defaults and 11 additions
    // give 37.
    if (short_ns == "webview") expected = plus(defaults, {"create_webview", "create_webview_window", "set_webview_zoom"});
    if (short_ns == "window")
      expected = plus(defaults, {"close", "maximize", "minimize", "set_always_on_top", "set_fullscreen", "set_max_size",
                                 "set_resizable", "set_size", "start_dragging", "start_resize_dragging",
                                 "toggle_maximize"});
    // Replaces the defaults instead of adding to them: process has 2 default commands, of which
    // only this one is granted.
    if (short_ns == "process") expected = {"restart"};
    if (short_ns == "global-shortcut") expected = {"register", "unregister"};
    EXPECT_EQ(keys[short_ns], expected) << ns;
  }
}

TEST(ResolvedCommands, ADeclarationThatNamesAnUnknownPermissionOrBadPatternFails) {
  const std::string_view windows[] = {"main"};
  const std::string_view unknown_ns[] = {"clipboard:default"};
  const std::string_view unknown_permission[] = {"core:window:allow-fly"};
  // Failure comes back as a result that tests false. Here the namespace is unknown; in the next
  // call the namespace exists but the permission does not.
  EXPECT_FALSE(resolve_grant(manifests(), unknown_ns, windows));
  EXPECT_FALSE(resolve_grant(manifests(), unknown_permission, windows));
  // The bracket opens a character class that is never closed, so this is not a valid pattern.
  const std::string_view bad_windows[] = {"[main"};
  const std::string_view one[] = {"os:allow-arch"};
  EXPECT_FALSE(resolve_grant(manifests(), one, bad_windows));
  // A deny permission on its own is a valid declaration: the command is entered under denied, and
  // nothing becomes allowed.
  auto denied = resolve_grant(manifests(), std::vector<std::string_view>{"shell:deny-open"}, windows);
  ASSERT_TRUE(denied);
  EXPECT_TRUE(denied->denied.contains("plugin:shell|open"));
  EXPECT_TRUE(denied->allowed.empty());
}

}  // namespace
}  // namespace tevra::app_config
