#pragma once
// A light header that includes the full JSON library where a declaration would do.
#include <nlohmann/json.hpp>

namespace sample {
void take(const nlohmann::json& value);
}  // namespace sample
