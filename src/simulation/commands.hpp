#pragma once
// The text-insertion context of a running application: its desktop, the UI Automation service,
// its clock, its Word and the process's paste state.
#include "platform/shell/shell.hpp"
#include "simulation/insertion.hpp"

namespace tevra::simulation {

InsertionContext insertion_context_of(const platform::shell::AppHandle& app);

}  // namespace tevra::simulation
