#include "platform/uia/windows/call_threads.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/system/system.hpp"
#include "platform/system/windows/com.hpp"

namespace tevra::platform::uia::win32 {

namespace {

thread_local bool t_automation_thread = false;
// The worker the calling automation thread serves.
thread_local const void* t_worker = nullptr;

constexpr const char* kThreadName = "tevra-uia";

// Where a call stands; its caller and its thread agree on it under the call's lock.
enum class Stage { Queued, Running, Done, Abandoned };

struct Call {
  std::function<void()> job;
  std::mutex mutex;
  std::condition_variable changed;
  Stage stage = Stage::Queued;
  std::optional<std::string> failure;  // set with Done when the job could not run
};

}  // namespace

// One automation thread and the calls queued for it.
struct CallThreads::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Call>> queue;
  bool stopping = false;  // let go (or the owner is gone): it ends once its running call returns
  bool let_go = false;    // held by a call past its limit, counted in Shared::held until it ends
  system::NativeThread thread;
};

struct CallThreads::Shared {
  mutable std::mutex mutex;
  std::shared_ptr<Worker> current;
  std::size_t held = 0;
};

namespace {

void finish(Call& call, Stage stage, std::optional<std::string> failure = std::nullopt) {
  std::lock_guard lock(call.mutex);
  if (call.stage != Stage::Abandoned) call.stage = stage;
  call.failure = std::move(failure);
  call.changed.notify_all();
}

void serve(const std::shared_ptr<CallThreads::Worker>& worker, const std::shared_ptr<CallThreads::Shared>& shared) {
  system::set_current_thread_name(kThreadName);
  t_automation_thread = true;
  t_worker = worker.get();
  const system::win32::ComApartment apartment(system::win32::ComApartment::Kind::MultiThreaded);
  for (;;) {
    std::shared_ptr<Call> call;
    {
      std::unique_lock lock(worker->mutex);
      worker->wake.wait(lock, [&] { return worker->stopping || !worker->queue.empty(); });
      if (worker->queue.empty()) break;
      call = std::move(worker->queue.front());
      worker->queue.pop_front();
    }
    {
      std::lock_guard lock(call->mutex);
      if (call->stage == Stage::Abandoned) continue;
      call->stage = Stage::Running;
    }
    if (!apartment.entered()) {
      finish(*call, Stage::Done, "COM : " + system::win32::hresult_text(apartment.result()));
      continue;
    }
    try {
      call->job();
      finish(*call, Stage::Done);
    } catch (const std::exception& e) {
      finish(*call, Stage::Done, std::string("UI Automation : ") + e.what());
    }
    // What the job captured goes here, in the apartment.
    call->job = nullptr;
    std::lock_guard lock(worker->mutex);
    if (worker->stopping) break;
  }
  bool was_held = false;
  {
    std::lock_guard lock(worker->mutex);
    was_held = worker->let_go;
  }
  if (was_held) {
    std::lock_guard lock(shared->mutex);
    --shared->held;
  }
}

// The current thread, started when there is none. Called with the shared lock held.
std::expected<std::shared_ptr<CallThreads::Worker>, std::string> current_worker(
    const std::shared_ptr<CallThreads::Shared>& shared) {
  if (shared->current) return shared->current;
  auto worker = std::make_shared<CallThreads::Worker>();
  auto thread = system::start_thread(0, [worker, shared] { serve(worker, shared); });
  if (!thread) return std::unexpected("UI Automation : aucun fil d'exécution (" + thread.error().message() + ")");
  worker->thread = std::move(*thread);
  shared->current = worker;
  return worker;
}

}  // namespace

CallThreads::CallThreads() : shared_(std::make_shared<Shared>()) {}

CallThreads::~CallThreads() {
  std::shared_ptr<Worker> worker;
  {
    std::lock_guard lock(shared_->mutex);
    worker = std::move(shared_->current);
  }
  if (!worker) return;
  {
    std::lock_guard lock(worker->mutex);
    worker->stopping = true;
    worker->wake.notify_all();
  }
  // Nobody calls any more, so the thread is idle or ends its queue soon; the last holder of the
  // threads may be a call's leftovers on that very thread, which cannot wait for itself.
  if (t_worker == worker.get()) {
    worker->thread.detach();
  } else {
    worker->thread.join();
  }
}

bool CallThreads::on_automation_thread() { return t_automation_thread; }

std::size_t CallThreads::held_threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->held;
}

std::expected<void, CallThreads::Failure> CallThreads::run(std::function<void()> job, std::chrono::milliseconds limit) {
  using Kind = Failure::Kind;
  auto call = std::make_shared<Call>();
  call->job = std::move(job);
  std::shared_ptr<Worker> worker;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->held >= kMaxHeldThreads) {
      return std::unexpected(Failure{Kind::AllHeld, "UI Automation : trop d'appels restent sans réponse des applications"});
    }
    auto current = current_worker(shared_);
    if (!current) return std::unexpected(Failure{Kind::NotRun, std::move(current.error())});
    worker = std::move(*current);
    std::lock_guard queue_lock(worker->mutex);
    worker->queue.push_back(call);
    worker->wake.notify_all();
  }
  std::unique_lock lock(call->mutex);
  const bool done = call->changed.wait_for(lock, limit, [&] { return call->stage == Stage::Done; });
  if (done) {
    if (call->failure) return std::unexpected(Failure{Kind::NotRun, *call->failure});
    return {};
  }
  const bool running = call->stage == Stage::Running;
  call->stage = Stage::Abandoned;
  lock.unlock();
  if (running) {
    // The thread is held by the call: it is let go, and the calls queued behind it move to a
    // fresh thread. What is left of them is dropped once the lock is released (a call's leftovers
    // may release objects, which takes the lock).
    std::deque<std::shared_ptr<Call>> waiting;
    std::lock_guard shared_lock(shared_->mutex);
    if (shared_->current == worker) {
      {
        std::lock_guard queue_lock(worker->mutex);
        worker->stopping = true;
        worker->let_go = true;
        waiting.swap(worker->queue);
        worker->wake.notify_all();
      }
      worker->thread.detach();
      shared_->current = nullptr;
      ++shared_->held;
      if (auto fresh = current_worker(shared_)) {
        std::lock_guard queue_lock((*fresh)->mutex);
        for (auto& queued : waiting) (*fresh)->queue.push_back(std::move(queued));
        (*fresh)->wake.notify_all();
      } else {
        for (auto& queued : waiting) finish(*queued, Stage::Done, fresh.error());
      }
    }
  }
  return std::unexpected(Failure{Kind::Overran, "UI Automation : l'application ne répond pas dans le délai"});
}

}  // namespace tevra::platform::uia::win32
