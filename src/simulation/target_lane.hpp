#pragma once
// The one road into other applications. Everything that writes into the application in front or
// moves within it (a dictated piece, an HTML paste, a voice command's keys, Word calls, a word
// selected by voice, a field jump, a snippet, a suggestion picked, a form fill) is a job of this
// lane, and the lane runs its jobs one at a time, in the order they were handed to it, on one
// worker thread. So a command never acts before the text said before it has landed, two pieces
// never swap, and two pastes never share the clipboard.
//
// The queue is bounded: a job handed to a full lane is dropped with a log line. At the teardown
// (the thread registry's stop) the lane takes no more jobs, drops the queued ones and its worker
// ends after the job it is running; every job is bounded in time (each wait of a paste and each
// Word call has its limit), so the worker ends soon. What the jobs use is kept alive by the lane
// until its worker has ended, so even a worker that overruns the teardown's limit never touches a
// destroyed state, and the lane's own end never waits for it past its limit.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/task_fwd.hpp"
#include "simulation/lane_refusal.hpp"
#include "simulation/insertion.hpp"

namespace tevra::simulation {

// Jobs waiting behind the running one, at most.
inline constexpr std::size_t kTargetLaneCapacity = 64;
// How long the lane's end waits, from its close, for the job running to end; a worker still busy
// then is let go.
inline constexpr std::chrono::seconds kTargetLaneTeardownLimit{5};

// One job: what it does in the target, with the application's insertion context.
using LaneJob = std::function<void(const InsertionContext& cx)>;

// Told when the job is refused or dropped unrun, off the lane's lock: a dictated piece's owner
// hands its text back to the physician there.
using LaneDropped = std::function<void(LaneRefusal why)>;

// The end of one job, as its caller waits for it.
class LaneTicket {
 public:
  LaneTicket();
  // Blocks until the job has ended or was dropped; true when it ran.
  bool wait() const;
  // Completes when the job has ended or was dropped; true when it ran.
  runtime::Task<bool> finished() const;

  void finish(bool ran);
  // Finishes the ticket as not run, for that reason.
  void refuse(LaneRefusal why);
  // Why the job never ran, once the ticket has finished; nothing when it ran (or has not finished).
  std::optional<LaneRefusal> refusal() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class TargetLane {
 public:
  // `context` is what every job runs with; `keep_alive` owns what the context refers to (nothing
  // where the owner outlives the lane, as in a test's fixture).
  explicit TargetLane(InsertionContext context, std::shared_ptr<const void> keep_alive = nullptr);
  // Closes the lane and waits for its worker to end, at most until kTargetLaneTeardownLimit after
  // the close; a worker still running then is logged and let go, keeping `keep_alive`.
  ~TargetLane();
  TargetLane(const TargetLane&) = delete;
  TargetLane& operator=(const TargetLane&) = delete;

  // Queues the job behind every job handed over before it. The ticket of a job refused (the lane
  // is full or closed) is already finished, as not run; the refusal is logged and `dropped` is
  // told, as it is when the job is dropped from the queue at the close.
  LaneTicket post(std::string_view what, LaneJob job, LaneDropped dropped = {});
  // Queues the job and blocks until it has ended; true when it ran. Never from the lane's own
  // worker (a job handing work to the lane runs it in place instead).
  bool run(std::string_view what, LaneJob job);
  // Queues the job now, in the caller's order; the task completes once it has ended.
  runtime::Task<bool> run_async(std::string_view what, LaneJob job);

  // Refuses new jobs and drops the queued ones (their tickets finish as not run); the job
  // running goes on. Idempotent.
  void close();
  // Jobs queued and not started yet.
  std::size_t queued() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tevra::simulation
