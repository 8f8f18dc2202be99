#pragma once
// The constant tables of the embedded front end, generated at build time from frontend/dist
// by tools/asset_gen.cpp.
#include <span>

#include "platform/shell/assets.hpp"

namespace tevra::app_config::embedded {

std::span<const platform::shell::AssetEntry> entries();
std::span<const platform::shell::HashSource> global_hashes();
std::span<const platform::shell::PageHashes> pages();

}  // namespace tevra::app_config::embedded
