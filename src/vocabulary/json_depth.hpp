#pragma once
// The one nesting limit of every JSON value that enters from outside (a page's command
// arguments, a text read by the record engine). nlohmann's copy, comparison and writing of a
// value recurse once per level, so a value nested deeper than the stack allows ends the process;
// values are measured (without recursion) before anything walks them.
#include <string_view>

#include "vocabulary/json.hpp"

namespace tevra::vocabulary {

// Deepest nesting of arrays and objects accepted: 127 containers inside each other.
inline constexpr int json_depth_limit = 127;
// The failure text of a value beyond the limit.
inline constexpr std::string_view json_depth_text = "recursion limit exceeded";

// True when no array or object of `value` lies deeper than `limit` levels (a scalar has depth 0,
// "[]" depth 1, "[[1]]" depth 2). Walks the value with an explicit stack of at most `limit`
// frames, and stops at the first container past the limit.
bool within_json_depth(const Json& value, int limit = json_depth_limit);

}  // namespace tevra::vocabulary
