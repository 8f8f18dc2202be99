#pragma once
// The front-end command of the correction candidates.
#include <string>
#include <vector>

#include "vocabulary/result.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::autocorrect {

// `suggest_corrections`: the managed dictionary, locked for the whole request, and the word's
// candidates. Fails when the dictionary is not managed or its lock is poisoned.
Result<std::vector<std::string>> suggest_corrections_command(const platform::shell::AppHandle& app,
                                                             const std::string& word);

}  // namespace tevra::autocorrect
