// The headers the back end includes for the shell declare the JSON value without pulling in the
// whole library (which costs every file that includes them). This file fails to build when one
// of them does.
#include "platform/shell/invoke.hpp"
#include "platform/shell/scheme.hpp"
#include "platform/shell/shell.hpp"

#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "a shell interface header includes <nlohmann/json.hpp>; include vocabulary/json.hpp (the declaration) instead"
#endif

#include <gtest/gtest.h>

namespace tevra::platform::shell {
namespace {

TEST(InterfaceHeaders, DeclareTheJsonValueWithoutTheWholeLibrary) { SUCCEED(); }

}  // namespace
}  // namespace tevra::platform::shell
