#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tevra::runtime {
namespace {

thread_local const void* tl_worker_of = nullptr;

constexpr const char* kWorkerThreadName = "tevra-runtime-worker";
constexpr const char* kBlockingThreadName = "tevra-blocking";

// Threads are started as jobs arrive and none is free, up to a maximum; they then stay.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}
  ~BlockingPool() { stop(); }

  void submit(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) start_thread();
    ready_.notify_one();
  }

  // Jobs not yet started are dropped; running ones are waited for.
  void stop() {
    std::deque<std::move_only_function<void()>> dropped;
    std::vector<core::JoinHandle> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(jobs_);
      threads.swap(threads_);
    }
    ready_.notify_all();
    dropped.clear();
    for (auto& thread : threads) (void)thread.join();
  }

 private:
  void start_thread() {
    // Without a new thread the job waits for a busy one to come free.
    if (auto thread = core::spawn_thread({.name = kBlockingThreadName}, [this] { work(); })) {
      threads_.push_back(std::move(*thread));
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      (void)core::run_guarded([&job] { job(); });
      job = nullptr;  // whatever the job holds is released outside the lock
      lock.lock();
    }
  }

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<core::JoinHandle> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options) : pool(options.max_blocking_threads) {}

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<core::JoinHandle> workers;
  BlockingPool pool;

  void run_worker() {
    tl_worker_of = this;
    // Tasks catch what escapes them; this only catches a plain handler posted by hand, so
    // that it cannot take a worker down with it.
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        (void)core::report_escaped_exception(std::current_exception());
      }
    }
  }
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
  std::size_t count = options.worker_threads;
  if (count == 0) count = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < count; ++i) {
    auto worker = core::spawn_thread({.name = kWorkerThreadName}, [impl = impl_.get()] { impl->run_worker(); });
    if (worker) impl_->workers.push_back(std::move(*worker));
  }
  if (impl_->workers.empty()) core::panic("the runtime could not start any worker thread");
}

Runtime::~Runtime() {
  impl_->work.reset();
  impl_->io.stop();
  for (auto& worker : impl_->workers) (void)worker.join();
  impl_->pool.stop();
  // The io_context goes last: its shutdown drops the suspended tasks, which need it.
}

boost::asio::io_context& Runtime::io_context() { return impl_->io; }

void Runtime::spawn(Task<void> task) {
  boost::asio::co_spawn(boost::asio::make_strand(impl_->io), std::move(task), [](std::exception_ptr error) {
    if (error) (void)core::report_escaped_exception(error);
  });
}

void Runtime::spawn_blocking(std::move_only_function<void()> job) { impl_->pool.submit(std::move(job)); }

bool Runtime::on_worker_thread() const { return tl_worker_of == impl_.get(); }

void Runtime::ensure_not_on_worker() const {
  if (on_worker_thread()) core::panic("block_on called on a worker thread of the same runtime");
}

}  // namespace tevra::runtime
