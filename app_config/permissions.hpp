#pragma once
// The shell's permission manifests and the grant of the system's windows, both derived from one
// declaration (permissions.cpp): the commands and default set of each namespace, and the list of
// permissions granted to "main" and "suggestions". The resolved command table is the grant
// resolved against the manifests, so the two can never disagree.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell/acl.hpp"

namespace tevra::app_config {

// The seventeen manifests, in octet order of namespace.
platform::shell::ManifestTable make_manifest_table();

// The windows the grant applies to, and the permissions it grants ("namespace:identifier",
// where the identifier may name a permission or a set).
std::span<const std::string_view> granted_windows();
std::span<const std::string_view> grant_declaration();

// Resolves `grant` against `manifests` for the given windows, local pages only: one grant per
// allowance of each command. Fails on a reference the manifests do not know or a bad pattern.
std::expected<platform::shell::ResolvedAccess, std::string> resolve_grant(
    const platform::shell::ManifestTable& manifests, std::span<const std::string_view> grant,
    std::span<const std::string_view> windows);

// The command key under which the front end calls `command` of manifest namespace `ns`.
std::string command_key(std::string_view ns, std::string_view command);

// The resolved access record of the built-in grant; a failure is a fatal stop.
platform::shell::ResolvedAccess make_resolved_access(const platform::shell::ManifestTable& manifests);

}  // namespace tevra::app_config
