#pragma once
// The generic JSON value of the program: objects keep their keys in insertion order. Headers
// include only this declaration; sources that build or read values include <nlohmann/json.hpp>.
#include <nlohmann/json_fwd.hpp>

namespace tevra {

using Json = nlohmann::ordered_json;

}  // namespace tevra
