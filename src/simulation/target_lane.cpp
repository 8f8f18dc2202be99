#include "simulation/target_lane.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/logs.hpp"
#include "core/thread.hpp"
#include "runtime/cancel.hpp"
#include "runtime/task.hpp"

namespace tevra::simulation {

struct LaneTicket::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool ran = false;
  std::optional<LaneRefusal> refusal;
  runtime::CancelSignal done;  // for the tasks that wait
};

LaneTicket::LaneTicket() : state_(std::make_shared<State>()) {}

namespace {

void finish_ticket(LaneTicket::State& state, bool ran, std::optional<LaneRefusal> refusal) {
  {
    std::lock_guard lock(state.mutex);
    if (state.finished) return;
    state.finished = true;
    state.ran = ran;
    state.refusal = refusal;
  }
  state.changed.notify_all();
  state.done.cancel();
}

}  // namespace

void LaneTicket::finish(bool ran) { finish_ticket(*state_, ran, std::nullopt); }

void LaneTicket::refuse(LaneRefusal why) { finish_ticket(*state_, false, why); }

std::optional<LaneRefusal> LaneTicket::refusal() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusal;
}

bool LaneTicket::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->finished; });
  return state_->ran;
}

namespace {

runtime::Task<bool> await_end(std::shared_ptr<LaneTicket::State> state) {
  co_await state->done.cancelled();
  std::lock_guard lock(state->mutex);
  co_return state->ran;
}

}  // namespace

// The task holds the ticket's state itself: it may first run after this ticket is gone.
runtime::Task<bool> LaneTicket::finished() const { return await_end(state_); }

namespace {

struct Entry {
  std::string what;
  LaneJob job;
  LaneTicket ticket;
  LaneDropped dropped;
};

void tell_dropped(const LaneDropped& dropped, LaneRefusal why) {
  if (!dropped) return;
  // A panic of the owner's hand-back ends only that hand-back, not the close or the caller.
  (void)core::run_guarded([&] { dropped(why); });
}

}  // namespace

struct TargetLane::Core {
  Core(InsertionContext context, std::shared_ptr<const void> keep_alive)
      : context(std::move(context)), keep_alive(std::move(keep_alive)) {}

  // Under `mutex`.
  void drop_queued(std::unique_lock<std::mutex>& lock) {
    std::deque<Entry> dropped;
    dropped.swap(queue);
    lock.unlock();
    for (auto& entry : dropped) {
      core::append_debug_log(core::single_log_line(
          fmt::format("[TARGET-LANE] fermeture : « {} » abandonné sans avoir été exécuté", entry.what)));
      tell_dropped(entry.dropped, LaneRefusal::closed);
      entry.ticket.refuse(LaneRefusal::closed);
    }
    lock.lock();
  }

  void close() {
    std::unique_lock lock(mutex);
    if (!closed) closed_at = context.clock.now();
    closed = true;
    drop_queued(lock);
    wake.notify_all();
  }

  void work() {
    {
      std::lock_guard lock(mutex);
      worker_id = core::current_thread_id();
    }
    // The teardown's stop closes the lane: the job running ends, the queued ones are dropped.
    const runtime::CancelSignal::Callback on_stop(context.threads.stopping(), [this] { close(); });
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return closed || !queue.empty(); });
      if (queue.empty()) break;
      Entry entry = std::move(queue.front());
      queue.pop_front();
      running = entry.what;
      lock.unlock();
      const auto panic = core::run_guarded([&] { entry.job(context); });
      if (panic) {
        core::append_debug_log(core::single_log_line(fmt::format(
            "[TARGET-LANE] « {} » interrompu : {}", entry.what, panic->message.value_or("panique"))));
      }
      entry.job = nullptr;  // what the job captured goes before the next one starts
      entry.ticket.finish(true);
      lock.lock();
      running.clear();
    }
  }

  // On the worker, once it has left its loop.
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    ended_signal.cancel();
  }

  InsertionContext context;
  std::shared_ptr<const void> keep_alive;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Entry> queue;
  bool closed = false;
  bool started = false;
  bool ended = false;
  runtime::CancelSignal ended_signal;
  runtime::Clock::steady_time closed_at{};
  std::string running;  // what the job running does, for the teardown's line
  std::uint64_t worker_id = 0;
};

TargetLane::TargetLane(InsertionContext context, std::shared_ptr<const void> keep_alive)
    : core_(std::make_shared<Core>(std::move(context), std::move(keep_alive))) {}

TargetLane::~TargetLane() {
  core_->close();
  runtime::Clock::steady_time deadline;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->started || core_->ended || core_->worker_id == core::current_thread_id()) return;
    // Counted from the close: the teardown's join has usually waited for this worker already.
    deadline = core_->closed_at + kTargetLaneTeardownLimit;
  }
  if (core_->context.clock.block_until(deadline, core_->ended_signal)) return;
  // A job stuck in another application does not hold the exit: the worker keeps the core, and
  // with it what its jobs use, until it ends.
  std::lock_guard lock(core_->mutex);
  if (core_->ended) return;
  core::append_debug_log(core::single_log_line(fmt::format(
      "[TARGET-LANE] arrêt : « {} » toujours en cours après {} s — le fil de la file est abandonné", core_->running,
      std::chrono::duration_cast<std::chrono::seconds>(kTargetLaneTeardownLimit).count())));
}

LaneTicket TargetLane::post(std::string_view what, LaneJob job, LaneDropped dropped) {
  LaneTicket ticket;
  std::unique_lock lock(core_->mutex);
  std::string refusal;
  LaneRefusal why = LaneRefusal::closed;
  if (core_->closed) {
    refusal = "la file est fermée (arrêt de l'application)";
  } else if (core_->queue.size() >= kTargetLaneCapacity) {
    refusal = fmt::format("la file est pleine ({} actions en attente)", kTargetLaneCapacity);
    why = LaneRefusal::full;
  } else if (!core_->started) {
    // The worker holds the core, and with it what the jobs use, until it ends.
    auto started = core_->context.threads.start("target lane", [core = core_] {
      core->work();
      core->end();
    });
    if (started) {
      core_->started = true;
    } else {
      core_->closed = true;
      refusal = fmt::format("le fil de la file n'a pas démarré ({})", started.error());
    }
  }
  if (!refusal.empty()) {
    lock.unlock();
    core::append_debug_log(core::single_log_line(fmt::format("[TARGET-LANE] « {} » refusé : {}", what, refusal)));
    tell_dropped(dropped, why);
    ticket.refuse(why);
    return ticket;
  }
  core_->queue.push_back(Entry{std::string(what), std::move(job), ticket, std::move(dropped)});
  lock.unlock();
  core_->wake.notify_one();
  return ticket;
}

bool TargetLane::run(std::string_view what, LaneJob job) {
  bool on_worker = false;
  {
    std::lock_guard lock(core_->mutex);
    on_worker = core_->started && core_->worker_id == core::current_thread_id();
  }
  // A job of this lane that hands it more work: the lane is its own, waiting would never end.
  if (on_worker) {
    job(core_->context);
    return true;
  }
  return post(what, std::move(job)).wait();
}

// Not a coroutine: the job takes its place in the queue here, when the caller asks, not when the
// task first runs (two tasks made in order may start in any order on the runtime's threads).
runtime::Task<bool> TargetLane::run_async(std::string_view what, LaneJob job) {
  return post(what, std::move(job)).finished();
}

void TargetLane::close() { core_->close(); }

std::size_t TargetLane::queued() const {
  std::lock_guard lock(core_->mutex);
  return core_->queue.size();
}

}  // namespace tevra::simulation
