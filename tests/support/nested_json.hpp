#pragma once
// Deeply nested JSON values for the depth tests, built by moves: an initializer list would copy,
// and nlohmann's copy recurses once per level.
#include <nlohmann/json.hpp>

#include "vocabulary/json.hpp"

namespace tevra::testing {

// `levels` arrays inside each other around 1.
inline Json nested_arrays(int levels) {
  Json value = 1;
  for (int i = 0; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

}  // namespace tevra::testing
