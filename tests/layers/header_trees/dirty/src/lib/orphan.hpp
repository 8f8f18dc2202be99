#pragma once
// No source includes it first: nothing compiles it alone.
#include <string>

namespace sample {
inline std::string orphan() { return {}; }
}  // namespace sample
