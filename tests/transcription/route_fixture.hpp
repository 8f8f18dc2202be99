/*
 * Lets a test see which effects the routing of a dictation causes, and in which order, without
 * carrying any of them out. A test sets the answers on the effects object, runs a routing task to
 * its end through the fixture, and compares the recorded calls. Work the routing detaches may
 * record later from another thread, so the list is locked and can be waited on.
 */
#pragma once
// The routing of a dictation on recorded effects: every event, paste, command, popup call and
// LED flash is written to one ordered list; the test sets what the desktop and the popup answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "transcription/dictation_route.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription::route_test {

using namespace std::chrono_literals;

// Only the list of calls is locked. The answers are plain fields, so set them before starting work
// that may read them.
class RecordingEffects final : public DictationEffects {
 public:
  // What the desktop and the popup answer.
  bool own_window_in_front = false;
  bool paste_target = true;
  bool active_suggestions = false;
  Result<std::vector<std::string>> selection_result = std::unexpected(std::string("aucun mot"));
  Result<void> apply_result = {};
  std::optional<std::string> selected_word;

  void emit(std::string event, Json payload) override {
    record(payload.is_null() ? "emit " + event : "emit " + event + " " + payload.dump());
  }
  // This question and has_active_suggestions leave no entry in the list, unlike has_paste_target,
  // so expected sequences must not include them.
  bool is_own_window_foreground() override { return own_window_in_front; }
  bool has_paste_target() override {
    record("has_paste_target");
    return paste_target;
  }
  void paste_worker_thread(std::string text) override { record("paste " + text); }
  std::optional<std::string> read_selected_word() override {
    record("read_selected_word");
    return selected_word;
  }
  void run_vocal_command_task(std::string id, std::string text) override { record("run " + id + " | " + text); }
  void correct_word_task(std::string id, std::string text) override { record("execute " + id + " | " + text); }
  void select_word_task(std::string word) override { record("select_word " + word); }
  void bookmark_navigation_task(bool next) override { record(next ? "bookmark next" : "bookmark prev"); }
  void flash_speech_mike_led() override { record("flash"); }
  bool has_active_suggestions() override { return active_suggestions; }
  Result<std::vector<std::string>> correct_selection() override {
    record("correct_selection");
    return selection_result;
  }
  void close_suggestions_popup(std::string_view reason) override { record("close_popup " + std::string(reason)); }
  Result<void> apply_suggestion_choice(std::size_t index) override {
    record("apply " + std::to_string(index));
    return apply_result;
  }

  // Returns a copy taken under the lock, so calls recorded later cannot change it during a
  // comparison.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // For what detached work records: waits (real time, bounded) until `call` was recorded.
  bool wait_for(const std::string& call, std::chrono::milliseconds limit = 5s) const {
    // Searches the whole list, so a call recorded before the wait began also counts. Returns false
    // when the limit passes.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
  }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
};

class RouteTest : public ::testing::Test {
 protected:
  // Shares the one effects object, so everything routed in a test ends up in the same list.
  RouteServices services() { return RouteServices{effects, runtime, clock, pending}; }
  template <class T>
  T run(runtime::Task<T> task) {
    auto outcome = runtime.block_on(std::move(task));
    // A panic inside the task becomes a test failure with its message, or "?" if it has none.
    if (!outcome) ADD_FAILURE() << "the task panicked: " << outcome.error().message.value_or("?");
    if constexpr (!std::is_void_v<T>) return std::move(*outcome);
  }

  std::shared_ptr<RecordingEffects> effects = std::make_shared<RecordingEffects>();
  runtime::ManualClock clock;
  runtime::Runtime runtime{runtime::RuntimeOptions{.worker_threads = 2}};
  PendingChoose pending;
  std::shared_ptr<types::AppState> state = std::make_shared<types::AppState>(clock.now());
  RouteState route;

  // The microphone records (a take runs) or not: a command start is held back only while it does.
  void set_recording(bool on) {
    // Does not wait: if other work holds the lock, the assertion fails. It leaves only this
    // function, so the calling test goes on with the old value.
    auto recording = state->microphone_recording->try_lock();
    ASSERT_TRUE(recording);
    **recording = on;
  }
};

}  // namespace tevra::transcription::route_test
