#pragma once
// The text-insertion context of a running application: its desktop, the UI Automation service,
// its clock, its Word and its paste state; and the application's one lane to the
// target, through which every action on another application goes.
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"
#include "simulation/insertion.hpp"
#include "simulation/target_lane.hpp"

namespace tevra::simulation {

InsertionContext insertion_context_of(const platform::shell::AppHandle& app);

// The application's lane, made on first use (a managed state from then on). Its jobs run with a
// context that keeps the states it names alive until the lane's worker has ended.
// Nothing once the application's states are gone.
std::shared_ptr<TargetLane> target_lane_of(const platform::shell::AppHandle& app);

// The lane's post, run and run_async on the application's lane; without one (the application
// is ending) the job is refused with a log line (and `dropped` told), its ticket finished as not
// run. `run_on_target_lane_async` queues the job when it is called, not when its task first runs:
// a command's job takes its place in the order the front end sent the commands.
LaneTicket post_to_target_lane(const platform::shell::AppHandle& app, std::string_view what, LaneJob job,
                               LaneDropped dropped = {});
bool run_on_target_lane(const platform::shell::AppHandle& app, std::string_view what, LaneJob job);
runtime::Task<bool> run_on_target_lane_async(const platform::shell::AppHandle& app, std::string_view what, LaneJob job);

}  // namespace tevra::simulation
