// The one table of the system's own commands. Each area adds its rows here; the table must stay
// sorted by name (checked by the tests).
#include <array>

#include "lib/core_commands.hpp"
#include "lib/dispatch.hpp"

namespace tevra::lib {
namespace {

constexpr auto kRows = std::to_array<CommandRow>({
    sync_command("log_frontend_error", &log_frontend_error),
    sync_command("write_diag_log", &write_diag_log),
});

static_assert(std::is_sorted(kRows.begin(), kRows.end(),
                             [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; }),
              "command rows must be sorted by name");

}  // namespace

std::span<const CommandRow> command_table() { return kRows; }

}  // namespace tevra::lib
