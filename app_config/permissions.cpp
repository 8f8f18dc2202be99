/*
 * Expands a compact table of command namespaces into permission manifests, then resolves a list of
 * granted references into per-command access tables. make_manifest_table does the first step and
 * must run first, because make_resolved_access looks up each reference in its result. The lookup
 * goes through Resolver, which follows sets recursively until it reaches single permissions and
 * then records a grant for each command they name. command_key gives the access tables and the
 * generated page scripts the same spelling of a command. A new command or grant therefore needs
 * only an edit to the declarations, provided the names agree.
 */
#include "app_config/permissions.hpp"

#include <algorithm>
#include <vector>

#include "app_config/config.hpp"

namespace tevra::app_config {
namespace shell = platform::shell;

namespace {

// A permission name of a namespace that allows one of its commands under another name.
struct AliasDecl {
  // Used as written after "allow-" and "deny-", without conversion of underscores, so it must
  // already have hyphens.
  std::string_view permission;
  // The real command, spelled as in the namespace's command list.
  std::string_view command;
};

// One row becomes one manifest. The lists are split at spaces, so a string literal that continues
// on the next line must end with a space, or two names would fuse into one.
struct NamespaceDecl {
  // The full name used as manifest key and in references; command_key later drops a leading
  // "core:".
  std::string_view name;
  // The namespace's commands, alphabetical, separated by single spaces. Each has an
  // "allow-" and a "deny-" permission named after it, underscores written as hyphens.
  std::string_view commands;
  // The default set in its own order: commands, or "namespace:set" references in "core".
  std::string_view default_set;
  std::span<const AliasDecl> aliases = {};
};

// Gives dialog the permissions allow-ask, deny-ask, allow-confirm and deny-confirm, all of which
// act on message. Denying ask therefore denies message itself.
constexpr AliasDecl kDialogAliases[] = {{"ask", "message"}, {"confirm", "message"}};

// ---- The one declaration: the shell's command namespaces ----
constexpr NamespaceDecl kNamespaces[] = {
    {"core",
      "",
      "core:path:default core:event:default core:window:default core:webview:default "
      "core:app:default core:image:default core:resources:default core:menu:default "
      "core:tray:default"},
    {"core:app",
      "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers "
      "identifier luvex_version name register_listener remove_data_store remove_listener "
      "set_app_theme set_dock_visibility version",
      "version name luvex_version identifier bundle_type register_listener remove_listener"},
    {"core:event",
      "emit emit_to listen unlisten",
      "listen unlisten emit emit_to"},
    {"core:image",
      "from_bytes from_path new rgba size",
      "new from_bytes from_path rgba size"},
    {"core:menu",
      "append create_default get insert is_checked is_enabled items new popup prepend remove "
      "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
      "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
      "new append prepend insert remove remove_at items get popup create_default "
      "set_as_app_menu set_as_window_menu text set_text is_enabled set_enabled set_accelerator "
      "set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked set_icon"},
    {"core:path",
      "basename dirname extname is_absolute join normalize resolve resolve_directory",
      "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"core:resources",
      "close",
      "close"},
    {"core:tray",
      "get_by_id new remove_by_id set_icon set_icon_as_template set_menu "
      "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
      "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
      "set_temp_dir_path set_icon_as_template set_show_menu_on_left_click"},
    {"core:webview",
      "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
      "internal_toggle_devtools print reparent set_webview_auto_resize "
      "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
      "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
      "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"core:window",
      "available_monitors center close create current_monitor cursor_position destroy "
      "get_all_windows hide inner_position inner_size internal_toggle_maximize is_always_on_top "
      "is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
      "is_minimizable is_minimized is_resizable is_visible maximize minimize monitor_from_point "
      "outer_position outer_size primary_monitor request_user_attention scale_factor "
      "set_always_on_bottom set_always_on_top set_background_color set_badge_count "
      "set_badge_label set_closable set_content_protected set_cursor_grab set_cursor_icon "
      "set_cursor_position set_cursor_visible set_decorations set_effects set_enabled set_focus "
      "set_focusable set_fullscreen set_icon set_ignore_cursor_events set_max_size "
      "set_maximizable set_min_size set_minimizable set_overlay_icon set_position "
      "set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size "
      "set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
      "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title "
      "toggle_maximize unmaximize unminimize",
      "get_all_windows scale_factor inner_position outer_position inner_size outer_size "
      "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable "
      "is_maximizable is_minimizable is_closable is_visible is_enabled title current_monitor "
      "primary_monitor monitor_from_point available_monitors cursor_position theme "
      "is_always_on_top internal_toggle_maximize"},
    {"dialog",
      "message open save",
      "message save open", kDialogAliases},
    {"global-shortcut",
      "is_registered register register_all unregister unregister_all",
      ""},
    {"os",
      "arch exe_extension family hostname locale os_type platform version",
      "arch exe_extension family locale os_type platform version"},
    {"process",
      "exit restart",
      "exit restart"},
    {"shell",
      "execute kill open spawn stdin_write",
      "open"},
    {"store",
      "clear delete entries get get_store has keys length load reload reset save set values",
      "load get_store set get has delete clear reset keys values entries length reload save"},
    {"updater",
      "check download download_and_install install",
      "check download install download_and_install"},
};

// ---- The one declaration: what the system's windows are granted ----
// The windows whose embedded pages may call the system's own commands.
constexpr auto& kGrantedWindows = shell::kOwnCommandWindows;
// Each entry is a namespace, a colon and either "default" or a permission name. Overlap is
// harmless to resolution, because grants are appended: internal_toggle_maximize is reached through
// core:default, core:window:default and its own entry, and so gets three equal grants. A namespace
// without its default here gets only what is named, so process may restart but has no grant for
// exit.
constexpr std::string_view kGrant[] = {
    "core:default",
    "core:app:default",
    "core:event:default",
    "core:path:default",
    "core:webview:default",
    "core:window:default",
    "core:window:allow-internal-toggle-maximize",
    "core:webview:allow-create-webview",
    "core:webview:allow-create-webview-window",
    "core:webview:allow-set-webview-zoom",
    "core:window:allow-close",
    "core:window:allow-maximize",
    "core:window:allow-minimize",
    "core:window:allow-set-always-on-top",
    "core:window:allow-set-fullscreen",
    "core:window:allow-set-max-size",
    "core:window:allow-set-resizable",
    "core:window:allow-set-size",
    "core:window:allow-start-dragging",
    "core:window:allow-start-resize-dragging",
    "core:window:allow-toggle-maximize",
    "dialog:default",
    "os:default",
    "shell:default",
    "store:default",
    "updater:default",
    "updater:allow-check",
    "updater:allow-download-and-install",
    "global-shortcut:allow-register",
    "global-shortcut:allow-unregister",
    "process:allow-restart",
};

// Set references nest (core:default names other defaults); a cycle would be a declaration error.
constexpr int kMaxSetDepth = 4;

// Empty text gives an empty list, and repeated spaces give no empty words: in "a  b" the second
// space is found at position 0 and skipped.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto space = text.find(' ');
    if (space != 0) out.emplace_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

// Makes the permission spelling of a command, "set_icon" to "set-icon". The command name stored
// inside the permission keeps its underscores.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// name forms the permission identifiers, while command is what they act on; the two differ in more
// than hyphens only for aliases. An existing permission of the same name is replaced.
void add_pair(shell::Manifest& manifest, std::string_view name, const std::string& command) {
  shell::Permission allow{.identifier = "allow-" + std::string(name), .commands_allow = {command}};
  shell::Permission deny{.identifier = "deny-" + std::string(name), .commands_deny = {command}};
  manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
  manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
}

// Working state of one resolution: add fills access as it walks the references. The manifests and
// window names are only referred to, so both must outlive the resolver.
struct Resolver {
  const shell::ManifestTable& manifests;
  std::span<const std::string_view> windows;
  shell::ResolvedAccess access;

  // Builds a fresh grant for each call, since the caller moves it into a table. It covers all the
  // windows and is limited to the local origin; the first window pattern that does not compile
  // ends it with an error.
  std::expected<shell::CommandGrant, std::string> make_grant() const {
    shell::CommandGrant grant;
    for (auto w : windows) {
      auto pattern = shell::GlobPattern::compile(std::string(w));
      if (!pattern) return std::unexpected(pattern.error());
      grant.windows.push_back(std::move(*pattern));
    }
    grant.origin.kind = shell::GrantOrigin::Kind::local;
    return grant;
  }

  // Resolves one reference, calling itself for the members of a set. The first error stops the
  // walk and may leave access partly filled; resolve_grant then discards it.
  std::expected<void, std::string> add(std::string_view reference, int depth) {
    // Entries of the grant start at depth 0. core:default leads to core:path:default at depth 1
    // and to its allow permissions at depth 2, so the present sets fit, while a cycle ends in this
    // error instead of endless recursion.
    if (depth > kMaxSetDepth) return std::unexpected("permission sets nested too deeply at " + std::string(reference));
    // The last colon separates the two parts, because namespaces contain colons too:
    // "core:window:allow-close" gives "core:window" and "allow-close".
    auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("permission reference without namespace: " + std::string(reference));
    const std::string ns(reference.substr(0, colon));
    const std::string id(reference.substr(colon + 1));
    auto manifest = manifests.find(ns);
    if (manifest == manifests.end()) return std::unexpected("unknown permission namespace " + ns);

    const shell::PermissionSet* set = nullptr;
    if (id == "default" && manifest->second.default_set) set = &*manifest->second.default_set;
    // A named set called "default" would take precedence over default_set, and any set takes
    // precedence over a permission with the same id.
    if (auto s = manifest->second.permission_sets.find(id); s != manifest->second.permission_sets.end()) set = &s->second;
    if (set) {
      for (const auto& member : set->permissions) {
        // Members without a colon belong to the set's own namespace: "allow-arch" in os becomes
        // "os:allow-arch". Members with one are already complete references.
        auto sub = member.find(':') == std::string::npos ? ns + ":" + member : member;
        if (auto r = add(sub, depth + 1); !r) return r;
      }
      return {};
    }
    auto permission = manifest->second.permissions.find(id);
    if (permission == manifest->second.permissions.end()) return std::unexpected("unknown permission " + std::string(reference));
    // The same steps serve both directions: allowed commands go to access.allowed and denied ones
    // to access.denied. The pairs hold pointers so that the tables themselves are changed, not
    // copies.
    for (const auto& [commands, table] : {std::pair{&permission->second.commands_allow, &access.allowed},
                                          std::pair{&permission->second.commands_deny, &access.denied}}) {
      for (const auto& command : *commands) {
        auto grant = make_grant();
        if (!grant) return std::unexpected(grant.error());
        (*table)[command_key(ns, command)].push_back(std::move(*grant));
      }
    }
    return {};
  }
};

}  // namespace

// "core:window" with "close" gives the plugin prefix followed by "window|close", while "dialog"
// and plain "core" are kept whole. Page scripts call commands by this same key, so a change of
// format has to reach both uses together.
std::string command_key(std::string_view ns, std::string_view command) {
  if (ns.starts_with("core:")) ns.remove_prefix(5);
  return std::string(shell::kPluginPrefix) + std::string(ns) + "|" + std::string(command);
}

shell::ManifestTable make_manifest_table() {
  shell::ManifestTable table;
  for (const auto& decl : kNamespaces) {
    shell::Manifest manifest;
    shell::PermissionSet default_set{.identifier = "default", .description = ""};
    // Bare command names become permission names, so "is_enabled" turns into "allow-is-enabled";
    // references such as "core:path:default" stay as they are.
    for (auto& member : words(decl.default_set))
      default_set.permissions.push_back(member.find(':') == std::string::npos ? "allow-" + hyphenated(member) : member);
    // Set even when the list is empty, so that a reference to global-shortcut:default resolves to
    // nothing instead of failing as unknown.
    manifest.default_set = std::move(default_set);
    for (const auto& command : words(decl.commands)) add_pair(manifest, hyphenated(command), command);
    // Aliases are added after the commands, so an alias that shares a command's permission name
    // would replace that command's pair.
    for (const auto& alias : decl.aliases) add_pair(manifest, alias.permission, std::string(alias.command));
    table.insert_or_assign(std::string(decl.name), std::move(manifest));
  }
  return table;
}

std::span<const std::string_view> granted_windows() { return kGrantedWindows; }
std::span<const std::string_view> grant_declaration() { return kGrant; }

// Takes the grant and windows as arguments, so other declarations can be resolved against the same
// manifests. One bad reference fails the whole grant, and no partial access is returned.
std::expected<shell::ResolvedAccess, std::string> resolve_grant(const shell::ManifestTable& manifests,
                                                                std::span<const std::string_view> grant,
                                                                std::span<const std::string_view> windows) {
  Resolver resolver{manifests, windows, {}};
  for (auto reference : grant)
    if (auto r = resolver.add(reference, 0); !r) return std::unexpected(r.error());
  resolver.access.own_commands_checked = false;
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return.
  return std::move(resolver.access);
}

// A misspelt entry in kGrant is fatal here, and unwrap drops the error text; resolve_grant called
// directly returns the message that names the entry.
shell::ResolvedAccess make_resolved_access(const shell::ManifestTable& manifests) {
  return unwrap(resolve_grant(manifests, grant_declaration(), granted_windows()));
}

}  // namespace tevra::app_config
