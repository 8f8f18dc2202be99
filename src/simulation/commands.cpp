#include "simulation/commands.hpp"

#include <string_view>

#include <fmt/format.h>

#include "app/states.hpp"
#include "core/logs.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace tevra::simulation {
namespace {

// What a lane's context refers to, owned for as long as the lane's worker (and the Word calls it
// starts) may use it.
struct LaneStates {
  std::shared_ptr<platform::desktop::Desktop> desktop;
  std::shared_ptr<platform::uia::AutomationSource> uia;
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<PasteState> paste;
  std::shared_ptr<platform::word::Automation> word;
  std::shared_ptr<runtime::ThreadRegistry> threads;
};

}  // namespace

InsertionContext insertion_context_of(const platform::shell::AppHandle& app) {
  return InsertionContext{app.desktop(),     app::uia_of(app),     app::clock_of(app), app.state<PasteState>(),
                          app::word_of(app), app::threads_of(app)};
}

std::shared_ptr<TargetLane> target_lane_of(const platform::shell::AppHandle& app) {
  if (auto lane = app.try_state<TargetLane>()) return lane;
  auto states = std::make_shared<LaneStates>(LaneStates{
      app.try_state<platform::desktop::Desktop>(), app.try_state<platform::uia::AutomationSource>(),
      app.try_state<runtime::Clock>(), app.try_state<PasteState>(), app.try_state<platform::word::Automation>(),
      app.try_state<runtime::ThreadRegistry>()});
  // The application's states are gone (its teardown has run): no lane any more.
  if (!states->desktop || !states->uia || !states->clock || !states->paste || !states->word || !states->threads)
    return nullptr;
  InsertionContext context = insertion_context_of(app);
  context.keep_alive = states;
  // Two first uses at once: one lane is kept, the other (never started) is dropped.
  (void)app.manage(std::make_shared<TargetLane>(std::move(context), std::move(states)));
  return app.try_state<TargetLane>();
}

namespace {

void log_no_lane(std::string_view what) {
  core::append_debug_log(
      core::single_log_line(fmt::format("[TARGET-LANE] « {} » refusé : l'application s'arrête", what)));
}

}  // namespace

LaneTicket post_to_target_lane(const platform::shell::AppHandle& app, std::string_view what, LaneJob job,
                               LaneDropped dropped) {
  auto lane = target_lane_of(app);
  if (!lane) {
    log_no_lane(what);
    if (dropped) dropped(LaneRefusal::closed);
    LaneTicket refused;
    refused.refuse(LaneRefusal::closed);
    return refused;
  }
  return lane->post(what, std::move(job), std::move(dropped));
}

bool run_on_target_lane(const platform::shell::AppHandle& app, std::string_view what, LaneJob job) {
  auto lane = target_lane_of(app);
  if (!lane) {
    log_no_lane(what);
    return false;
  }
  return lane->run(what, std::move(job));
}

runtime::Task<bool> run_on_target_lane_async(const platform::shell::AppHandle& app, std::string_view what, LaneJob job) {
  return post_to_target_lane(app, what, std::move(job)).finished();
}

}  // namespace tevra::simulation
