#pragma once
// A header that a pattern of cmake/source_rules.cmake names may include the full JSON library.
#include <nlohmann/json.hpp>

#include "vocabulary/name.hpp"

namespace sample {
inline std::string name_of(const nlohmann::json& value) { return value.at("name").get<std::string>(); }
}  // namespace sample
