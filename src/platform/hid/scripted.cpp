// The scripted HID devices of the tests.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/hid/control.hpp"

namespace tevra::platform::hid::control {

namespace {

// One queued answer to a read. `bytes` matters only for a report and `error` only for a failure.
struct ReadStep {
  enum class Kind { report, timeout, failure } kind;
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// The state of one path. An entry stays in the map after an unplug, so its error settings,
// generation and handle count carry over to a replug.
struct Collection {
  HidDeviceInfo info;
  bool attached = true;
  std::uint64_t generation = 0;  // changes at every unplug: older handles are dead
  std::deque<ReadStep> input;
  std::optional<std::string> read_error;
  std::optional<std::string> open_error;
  std::optional<std::string> write_error;
  // Counts handles until they are destroyed, so those cut off by an unplug are still included.
  std::size_t open_handles = 0;
};

// How often waiters look at their condition again when nothing notified them.
constexpr std::chrono::milliseconds kRecheck{5};

}  // namespace

// Everything the devices and their handles share, guarded by the one mutex. Each handle holds a
// shared_ptr to it, so a handle may outlive the ScriptedHid that opened it.
struct ScriptedHid::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> order;  // attachment order of the attached collections
  std::map<std::string, Collection> collections;
  std::optional<std::string> library_error;
  std::vector<WrittenReport> written;
  std::size_t enumerations = 0;

  // The caller holds the lock. The pointer survives later attachments, because map nodes do not
  // move and no entry is ever erased.
  Collection* find(const std::string& path) {
    const auto found = collections.find(path);
    return found == collections.end() ? nullptr : &found->second;
  }
  // Readers of every collection and the test's own waiters sleep on the same condition variable,
  // so all are woken and each checks its own condition.
  void touched() { changed.notify_all(); }
};

namespace {

class ScriptedHandle final : public HidHandle {
 public:
  ScriptedHandle(std::shared_ptr<ScriptedHid::Shared> shared, std::string path, std::uint64_t generation)
      : shared_(std::move(shared)), path_(std::move(path)), generation_(generation) {}
  ~ScriptedHandle() override {
    std::lock_guard lock(shared_->mutex);
    // Looks the entry up by path and not through live(), so the count also drops for a handle
    // whose collection was unplugged.
    if (auto* c = shared_->find(path_)) --c->open_handles;
    shared_->touched();
  }
  ScriptedHandle(const ScriptedHandle&) = delete;
  ScriptedHandle& operator=(const ScriptedHandle&) = delete;

  Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    std::lock_guard lock(shared_->mutex);
    auto* c = live();
    shared_->touched();
    if (c == nullptr) return std::unexpected(std::string(kDisconnectedText));
    // A refused write returns before the recording below, so written() lists successful writes
    // only.
    if (c->write_error) return std::unexpected(*c->write_error);
    shared_->written.push_back({path_, {report.begin(), report.end()}});
    return report.size();
  }

  Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    // Fixed once, so wake-ups meant for other collections do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(shared_->mutex);
    shared_->touched();
    while (true) {
      // Looked up again on each round: waiting releases the lock, and an unplug may have happened
      // meanwhile.
      auto* c = live();
      if (c == nullptr) return std::unexpected(std::string(kDisconnectedText));
      // Queued steps come before the standing read error, so input queued earlier is still
      // delivered after fail_reads.
      if (!c->input.empty()) {
        ReadStep step = std::move(c->input.front());
        c->input.pop_front();
        shared_->touched();
        switch (step.kind) {
          case ReadStep::Kind::timeout:
            // A queued time-out answers at once, without waiting for the deadline.
            return std::size_t{0};
          case ReadStep::Kind::failure:
            return std::unexpected(std::move(step.error));
          case ReadStep::Kind::report: {
            // A report longer than the buffer is cut, and its rest is lost because the step has
            // left the queue: 8 bytes read into a buffer of 4 give 4.
            const std::size_t n = std::min(buffer.size(), step.bytes.size());
            std::copy_n(step.bytes.begin(), n, buffer.begin());
            return n;
          }
        }
      }
      if (c->read_error) return std::unexpected(*c->read_error);
      if (shared_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
        // Input or an unplug may have come in just as the time ran out. Input found here is
        // delivered by the next round of the loop.
        c = live();
        if (c == nullptr) return std::unexpected(std::string(kDisconnectedText));
        if (c->input.empty()) return std::size_t{0};
      }
    }
  }

 private:
  // The collection while this handle is still connected to it; the caller holds the lock.
  Collection* live() {
    // The generation tells handles from before an unplug from later ones: a handle opened at 0
    // stays dead after unplug and replug, since the collection is then at 1, while a new open gets
    // 1 and works.
    auto* c = shared_->find(path_);
    return c != nullptr && c->attached && c->generation == generation_ ? c : nullptr;
  }

  std::shared_ptr<ScriptedHid::Shared> shared_;
  std::string path_;
  std::uint64_t generation_;
};

}  // namespace

ScriptedHid::ScriptedHid() : shared_(std::make_shared<Shared>()) {}
ScriptedHid::~ScriptedHid() = default;

Result<std::vector<HidDeviceInfo>> ScriptedHid::enumerate() {
  std::lock_guard lock(shared_->mutex);
  // Counted before the library check, so failed enumerations are included.
  ++shared_->enumerations;
  shared_->touched();
  if (shared_->library_error) return std::unexpected(*shared_->library_error);
  std::vector<HidDeviceInfo> out;
  // at() finds every path, since a path enters `order` only once its collection exists.
  for (const auto& path : shared_->order) out.push_back(shared_->collections.at(path).info);
  return out;
}

Result<std::unique_ptr<HidHandle>> ScriptedHid::open_path(const std::string& path) {
  std::lock_guard lock(shared_->mutex);
  shared_->touched();
  if (shared_->library_error) return std::unexpected(*shared_->library_error);
  auto* c = shared_->find(path);
  if (c == nullptr || !c->attached) return std::unexpected(std::string(kNoSuchDeviceText));
  if (c->open_error) return std::unexpected(*c->open_error);
  ++c->open_handles;
  return std::make_unique<ScriptedHandle>(shared_, path, c->generation);
}

// Attaching a path already present replaces its info and moves it to the end, but keeps its queue,
// error settings and generation, so handles open on it go on working.
void ScriptedHid::attach(HidDeviceInfo info) {
  std::lock_guard lock(shared_->mutex);
  // Copied first, because `info` is moved from below while the path is still needed.
  const std::string path = info.path;
  auto& c = shared_->collections[path];
  c.info = std::move(info);
  c.attached = true;
  std::erase(shared_->order, path);
  shared_->order.push_back(path);
  shared_->touched();
}

void ScriptedHid::unplug(const std::string& path) {
  std::lock_guard lock(shared_->mutex);
  if (auto* c = shared_->find(path)) {
    c->attached = false;
    // Makes every handle opened so far fail for good; the notification below wakes reads that are
    // waiting, and they return the disconnected error.
    ++c->generation;
    c->input.clear();
  }
  std::erase(shared_->order, path);
  shared_->touched();
}

void ScriptedHid::replug(const std::string& path) {
  std::lock_guard lock(shared_->mutex);
  auto* c = shared_->find(path);
  // An unknown path is ignored, and so is an attached one, which would otherwise be listed twice.
  if (c == nullptr || c->attached) return;
  c->attached = true;
  shared_->order.push_back(path);
  shared_->touched();
}

namespace {
// Runs `f` on the collection under the lock, then wakes waiting readers so that they see the
// change at once. An unknown path is ignored, so attach comes first. `f` must not call back into
// the ScriptedHid, as the mutex is not recursive.
template <class F>
void with_collection(ScriptedHid::Shared& shared, const std::string& path, F&& f) {
  std::lock_guard lock(shared.mutex);
  if (auto* c = shared.find(path)) f(*c);
  shared.touched();
}
}  // namespace

void ScriptedHid::queue_report(const std::string& path, std::vector<std::uint8_t> bytes) {
  with_collection(*shared_, path, [&](Collection& c) { c.input.push_back({ReadStep::Kind::report, std::move(bytes), {}}); });
}
void ScriptedHid::queue_timeout(const std::string& path) {
  with_collection(*shared_, path, [&](Collection& c) { c.input.push_back({ReadStep::Kind::timeout, {}, {}}); });
}
void ScriptedHid::queue_read_failure(const std::string& path, std::string error) {
  with_collection(*shared_, path, [&](Collection& c) { c.input.push_back({ReadStep::Kind::failure, {}, std::move(error)}); });
}
void ScriptedHid::fail_reads(const std::string& path, std::optional<std::string> error) {
  with_collection(*shared_, path, [&](Collection& c) { c.read_error = std::move(error); });
}
void ScriptedHid::fail_opens(const std::string& path, std::optional<std::string> error) {
  with_collection(*shared_, path, [&](Collection& c) { c.open_error = std::move(error); });
}
void ScriptedHid::fail_writes(const std::string& path, std::optional<std::string> error) {
  with_collection(*shared_, path, [&](Collection& c) { c.write_error = std::move(error); });
}
void ScriptedHid::fail_library(std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  // Handles already open do not look at this and go on reading and writing.
  shared_->library_error = std::move(error);
  shared_->touched();
}

std::vector<WrittenReport> ScriptedHid::written() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->written;
}
void ScriptedHid::clear_written() {
  std::lock_guard lock(shared_->mutex);
  shared_->written.clear();
}
std::size_t ScriptedHid::open_handles(const std::string& path) const {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->collections.find(path);
  return found == shared_->collections.end() ? 0 : found->second.open_handles;
}
std::size_t ScriptedHid::enumerations() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->enumerations;
}

// `done` is checked before the deadline, so it runs at least once even with a limit of zero.
bool ScriptedHid::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(shared_->mutex);
    // A change between the check of `done` and this wait sends its notification too early to be
    // noticed; the short recheck interval bounds that delay.
    shared_->changed.wait_for(lock, kRecheck);
  }
  return true;
}

bool ScriptedHid::wait_for_input_read(const std::string& path, std::chrono::milliseconds limit) const {
  return wait_until(
      [&] {
        std::lock_guard lock(shared_->mutex);
        const auto found = shared_->collections.find(path);
        // An unknown path counts as read, and an unplug also ends the wait, since it empties the
        // queue. True means the last step was taken, not that the reader has finished handling it.
        return found == shared_->collections.end() || found->second.input.empty();
      },
      limit);
}

}  // namespace tevra::platform::hid::control
