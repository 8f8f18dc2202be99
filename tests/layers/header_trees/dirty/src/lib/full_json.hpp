#pragma once
// No pattern names it, and it includes the full JSON library where a declaration would do.
#include <nlohmann/json.hpp>

namespace sample {
void take(const nlohmann::json& value);
}  // namespace sample
