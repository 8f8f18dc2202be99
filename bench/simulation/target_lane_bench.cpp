// The lane to the target: what it costs a piece (handing an empty job over and getting its end
// back, alone and in bursts), and the latency of a final text from the reader's hand-off (the
// frame's transcript gathered, the routing's tests, the delivery) to the paste call on the lane,
// on the program's desktop, UI Automation and Word (the in-process models on this system). The pauses of the paste itself are left out: the
// clock of the models answers every plain pause at once. Target: the lane adds under 50 us per
// piece.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/desktop/desktop.hpp"
#include "platform/uia/automation.hpp"
#include "platform/word/word.hpp"
#include "runtime/cancel.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/thread_registry.hpp"
#include "simulation/target_lane.hpp"
#include "simulation/text_insertion.hpp"
#include "transcription/final_text_routing.hpp"
#include "types/transcription_types.hpp"

namespace {

using namespace tevra;
namespace desktop = platform::desktop;

// Real time, but a plain pause ends at once; a wait another thread ends (a Word call) is real.
class InstantClock final : public runtime::Clock {
 public:
  steady_time now() const override { return runtime::real_clock().now(); }
  system_time system_now() const override { return runtime::real_clock().system_now(); }
  runtime::Task<void> sleep_until(steady_time deadline) override { return runtime::real_clock().sleep_until(deadline); }

 protected:
  bool wait_until(steady_time deadline, const runtime::CancelSignal* stop) override {
    if (stop == nullptr) return false;
    return runtime::real_clock().block_until(deadline, *stop);
  }
};

// The program's desktop, UI Automation and Word (the models here), and the lane over them.
struct Models {
  Models() {
    lane.emplace(simulation::InsertionContext{desktop::default_desktop(), platform::uia::default_automation(), clock,
                                              paste, platform::word::default_automation(), threads});
  }
  ~Models() {
    lane.reset();
    (void)threads.join_all(runtime::real_clock());
  }

  InstantClock clock;
  simulation::PasteState paste;
  runtime::ThreadRegistry threads;
  std::optional<simulation::TargetLane> lane;
};

void BM_LaneRoundTripOfOnePiece(benchmark::State& state) {
  Models models;
  for (auto _ : state) {
    auto ticket = models.lane->post("piece", [](const simulation::InsertionContext&) {});
    benchmark::DoNotOptimize(ticket.wait());
  }
}
BENCHMARK(BM_LaneRoundTripOfOnePiece)->UseRealTime();

void BM_LaneBurstOfPieces(benchmark::State& state) {
  Models models;
  const auto burst = static_cast<int>(state.range(0));
  for (auto _ : state) {
    simulation::LaneTicket last;
    for (int i = 0; i < burst; ++i) last = models.lane->post("piece", [](const simulation::InsertionContext&) {});
    benchmark::DoNotOptimize(last.wait());
  }
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_LaneBurstOfPieces)->Arg(16)->Arg(60)->UseRealTime();

// The routing's effects: dictated text goes to the lane, whose job marks when the paste starts.
class LaneEffects final : public transcription::DictationEffects {
 public:
  explicit LaneEffects(Models& models) : models_(models) {}
  void emit(std::string, Json) override {}
  bool is_own_window_foreground() override { return false; }
  bool has_paste_target() override { return true; }
  void paste_worker_thread(std::string text) override {
    (void)models_.lane->post("collage", [this, text = std::move(text)](const simulation::InsertionContext& cx) {
      {
        std::lock_guard lock(mutex_);
        paste_called_at_ = std::chrono::steady_clock::now();
        changed_.notify_all();
      }
      simulation::copy_paste_text(cx, text);
    });
  }
  std::optional<std::string> read_selected_word() override { return std::nullopt; }
  void run_vocal_command_task(std::string, std::string) override {}
  void correct_word_task(std::string, std::string) override {}
  void select_word_task(std::string) override {}
  void bookmark_navigation_task(bool) override {}
  void flash_speech_mike_led() override {}
  bool has_active_suggestions() override { return false; }
  Result<std::vector<std::string>> correct_selection() override { return std::vector<std::string>{}; }
  void close_suggestions_popup(std::string_view) override {}
  Result<void> apply_suggestion_choice(std::size_t) override { return {}; }

  std::chrono::steady_clock::time_point wait_paste_call() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return paste_called_at_.has_value(); });
    auto at = *paste_called_at_;
    paste_called_at_.reset();
    return at;
  }

 private:
  Models& models_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> paste_called_at_;
};

void BM_FinalTextFromTheReaderToThePasteCall(benchmark::State& state) {
  Models models;
  auto effects = std::make_shared<LaneEffects>(models);
  runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 2});
  transcription::PendingChoose pending;
  auto session = std::make_shared<transcription::DictationSession>(
      transcription::RouteServices{effects, runtime, models.clock, pending},
      std::make_shared<types::AppState>(models.clock.now()), "fr");
  // Two pieces in turn: the same piece twice within 100 ms would be dropped as a duplicate.
  const std::string frames[] = {
      R"({"type":"transcript","message":{"transcript":"Le patient présente une douleur thoracique depuis trois jours"}})",
      R"({"type":"transcript","message":{"transcript":"sans irradiation ni dyspnée associée"}})"};
  std::size_t turn = 0;
  for (auto _ : state) {
    const std::string& frame = frames[turn++ % 2];
    const auto start = std::chrono::steady_clock::now();
    (void)runtime.block_on([&]() -> runtime::Task<void> {
      co_await transcription::route_final_text(session, simulation::collect_transcript_text(frame), frame);
    });
    const auto called = effects->wait_paste_call();
    state.SetIterationTime(std::chrono::duration<double>(called - start).count());
    // The paste itself finishes before the next frame, outside the measure.
    benchmark::DoNotOptimize(models.lane->post("fin", [](const simulation::InsertionContext&) {}).wait());
  }
}
BENCHMARK(BM_FinalTextFromTheReaderToThePasteCall)->UseManualTime();

}  // namespace
