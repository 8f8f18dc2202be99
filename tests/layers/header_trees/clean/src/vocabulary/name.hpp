#pragma once
// A light header: the standard library and the JSON declarations only.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sample {
struct Name {
  std::string text;
  nlohmann::ordered_json* extra = nullptr;
};
}  // namespace sample
