#pragma once
// The threads UI Automation is called on. Every call into another application's provider runs on
// an automation thread, which belongs to COM's multithreaded apartment (the client and all it
// hands out are free-threaded objects of that apartment), and its caller waits for it within a
// time limit. A provider that does not answer (a hung browser) keeps its call's thread, not the
// caller: the caller gets a failure at the limit, the thread is let go to end when the call
// returns, and the next calls run on a fresh thread. Only so many threads may be held that way at
// once; past that, calls fail at once until one of them ends.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tevra::platform::uia::win32 {

// Threads held by calls past their limit, at most.
inline constexpr std::size_t kMaxHeldThreads = 4;

class CallThreads : public std::enable_shared_from_this<CallThreads> {
 public:
  CallThreads();
  ~CallThreads();
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;

  // Why a call gave no answer.
  struct Failure {
    enum class Kind {
      Overran,      // it did not end within its limit (its result, which comes later, is dropped)
      AllHeld,      // every thread it could run on is held by calls past their limit
      NotRun,       // no thread could be started, or the thread could not enter the apartment
    } kind;
    std::string text;
  };

  // Runs `job` on an automation thread and waits for it at most `limit`.
  std::expected<void, Failure> run(std::function<void()> job, std::chrono::milliseconds limit);

  // GCC 12 takes the answer's temporary, moved into the shared slot, for a stack object freed
  // by operator delete (-Wfree-nonheap-object, a known false alarm of its inliner).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
  // A job that answers: its answer, or the failure's text (and, when `why` is given, its kind).
  template <class T>
  std::expected<T, std::string> call(std::function<std::expected<T, std::string>()> job,
                                     std::chrono::milliseconds limit, std::optional<Failure::Kind>* why = nullptr) {
    auto answer = std::make_shared<std::optional<std::expected<T, std::string>>>();
    auto ran = run([job = std::move(job), answer] { answer->emplace(job()); }, limit);
    if (ran) return std::move(**answer);
    if (why) *why = ran.error().kind;
    return std::unexpected(std::move(ran.error().text));
  }
#pragma GCC diagnostic pop

  // Threads held by calls past their limit now (tests wait for them to end).
  std::size_t held_threads() const;

  // Whether the calling thread is an automation thread (already in the apartment).
  static bool on_automation_thread();

  struct Worker;
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// An interface pointer handed out by UI Automation, released on an automation thread when its
// last holder goes (a call still running keeps it alive).
template <class I>
class Held {
 public:
  Held(std::shared_ptr<CallThreads> threads, I* pointer) : threads_(std::move(threads)), pointer_(pointer) {}
  ~Held() {
    if (!pointer_) return;
    if (CallThreads::on_automation_thread()) {
      pointer_->Release();
      return;
    }
    I* pointer = pointer_;
    // A release that cannot run in time (every thread held) leaves the reference to the provider.
    (void)threads_->run([pointer] { pointer->Release(); }, kReleaseLimit);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  I* get() const { return pointer_; }
  const std::shared_ptr<CallThreads>& threads() const { return threads_; }

  // How long dropping an object waits for its release.
  static constexpr std::chrono::milliseconds kReleaseLimit{2000};

 private:
  std::shared_ptr<CallThreads> threads_;
  I* pointer_;
};

template <class I>
using HeldRef = std::shared_ptr<const Held<I>>;

// Takes over a reference owned by the caller (on an automation thread); null stays null.
template <class I>
HeldRef<I> hold(const std::shared_ptr<CallThreads>& threads, I* pointer) {
  if (!pointer) return nullptr;
  return std::make_shared<const Held<I>>(threads, pointer);
}

}  // namespace tevra::platform::uia::win32
