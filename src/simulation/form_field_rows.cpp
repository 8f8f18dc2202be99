#include "simulation/form_field_rows.hpp"

#include <vector>

#include "app/states.hpp"
#include "runtime/runtime.hpp"
#include "simulation/commands.hpp"
#include "simulation/form_fields.hpp"

namespace tevra::simulation {
using lib::CommandCall;
using lib::CommandResult;
using lib::reply_value;
namespace shell = platform::shell;

namespace {

simulation::InsertionContext context_of(const shell::AppHandle& app) { return simulation::insertion_context_of(app); }

// The scan or fill waits for its own thread, so it is a blocking job; a panic of the job itself
// (not of the thread it waits for) is reported like that thread's abnormal end.
template <class T>
CommandResult reply_of(runtime::Outcome<Result<T>>&& outcome) {
  if (!outcome) return std::unexpected(std::string(simulation::kScanInterruptedText));
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  return reply_value(**outcome);
}

}  // namespace

runtime::Task<CommandResult> list_form_fields_command(CommandCall call) {
  // A named job: g++ 12 destroys owning temporaries made inside co_await twice.
  auto job = [cx = context_of(call.app)] { return simulation::list_form_fields(cx); };
  co_return reply_of(co_await app::runtime_of(call.app).run_blocking(job));
}

runtime::Task<CommandResult> fill_form_fields_command(CommandCall call) {
  auto values = call.arg<std::vector<types::FormFieldValue>>("values");
  if (!values) co_return std::unexpected(std::move(values.error()));
  auto job = [cx = context_of(call.app), values = std::move(*values)] {
    return simulation::fill_form_fields(cx, values);
  };
  co_return reply_of(co_await app::runtime_of(call.app).run_blocking(job));
}

}  // namespace tevra::simulation
