#include "simulation/form_field_rows.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "app/states.hpp"
#include "runtime/runtime.hpp"
#include "simulation/commands.hpp"
#include "simulation/form_fields.hpp"

namespace tevra::simulation {
using commands::CommandCall;
using commands::CommandResult;
using commands::reply_value;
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

namespace {

using Written = std::shared_ptr<std::optional<Result<std::uint64_t>>>;

runtime::Task<CommandResult> reply_when_filled(runtime::Task<bool> done, Written written) {
  (void)co_await std::move(done);
  if (!*written) co_return std::unexpected(std::string(simulation::kScanInterruptedText));
  co_return reply_of(runtime::Outcome<Result<std::uint64_t>>(std::move(**written)));
}

runtime::Task<CommandResult> refused(std::string error) { co_return std::unexpected(std::move(error)); }

}  // namespace

// Not a coroutine: the fill writes into another application, so it takes its turn on the
// application's lane as the command arrives, behind the commands sent before it.
runtime::Task<CommandResult> fill_form_fields_command(CommandCall call) {
  auto values = call.arg<std::vector<types::FormFieldValue>>("values");
  if (!values) return refused(std::move(values.error()));
  auto written = std::make_shared<std::optional<Result<std::uint64_t>>>();
  simulation::LaneJob job = [written, values = std::move(*values)](const simulation::InsertionContext& cx) {
    written->emplace(simulation::fill_form_fields(cx, values));
  };
  return reply_when_filled(simulation::run_on_target_lane_async(call.app, "fill_form_fields", std::move(job)),
                           std::move(written));
}

}  // namespace tevra::simulation
