#pragma once
// Environment variables and the per-user application-data folder.
#include <filesystem>
#include <optional>
#include <string>

#include "vocabulary/utf8.hpp"

namespace tevra::platform {

// A variable read as Unicode text: missing, or not valid UTF-8, counts as not set.
// The empty string counts as set.
std::optional<std::string> env_text(const char* name);

// A variable read as an operating-system string: any byte sequence is accepted.
std::optional<std::string> env_os(const char* name);

// The local application-data folder. LOCALAPPDATA when set (any bytes; with
// `unicode_only`, only when it is valid UTF-8); when it is unset, the Linux stand-ins
// $XDG_DATA_HOME, then $HOME/.local/share. Nothing when none applies.
// Every piece of the program that needs the folder asks here.
std::optional<std::filesystem::path> local_app_data_dir(bool unicode_only = false);

// The roaming application-data folder: APPDATA when set; when it is unset, the Linux stand-ins
// $XDG_CONFIG_HOME, then $HOME/.config. Nothing when none applies.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace tevra::platform
