/*
 * Drives the closing of the main window through a test application whose process exit is replaced
 * by a recorder. A close hides the window, runs the save under a limit on another thread, lets
 * queued dictation pieces land, and then exits with code 0, whether the save succeeded, failed or
 * ran out of time. Time stands still until a test advances the manual clock, so tests first wait
 * until the expected sleepers or blocked threads are registered. Thread joins come before captured
 * output is read, so that the closing thread has finished writing.
 */
#include "services/close_road.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <stdexcept>

#include "app/states.hpp"
#include "core/thread.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "platform/shell/control.hpp"
#include "simulation/commands.hpp"
#include "transcription/dictation_effects.hpp"
#include "types/transcription_types.hpp"
#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::services {
namespace {

using namespace std::chrono_literals;
namespace shell = platform::shell;

// The codes the process would have exited with.
struct Exits {
  // Guards `codes`, which the exiting thread writes and the test thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> codes;
  void record(int code) {
    std::lock_guard lock(mutex);
    codes.push_back(code);
    changed.notify_all();
  }
  // Gives up after 5 s of real time and returns the empty list, so a missing exit fails the
  // comparison and does not hang the test.
  std::vector<int> wait_for_one() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return !codes.empty(); });
    return codes;
  }
  // Doesn't wait: used to show that no exit has happened yet, or that one had already happened by
  // this point.
  std::vector<int> now() {
    std::lock_guard lock(mutex);
    return codes;
  }
};

// Sleeps 20 s, well past the 8 s limit of the close. The clock is taken by value, so the coroutine
// keeps it alive while it sleeps on it.
runtime::Task<void> slow_save(std::shared_ptr<runtime::ManualClock> clock) { co_await clock->sleep_for(20s); }
runtime::Task<void> failing_save() {
  throw std::runtime_error("boom");
  // Makes this a coroutine, so that the exception comes out when the task is awaited and not when
  // it is created.
  co_return;
}

class CloseRoadTest : public ::testing::Test {
 protected:
  // The states and the exit recorder go into the builder before the application is built; the main
  // window is fetched once it has started.
  void SetUp() override {
    shell::Builder builder;
    app::manage_app_states(builder, {runtime, clock});
    // The hook holds its own share of the recorder, so a late exit still has somewhere to write.
    builder.process_exit([exits = exits](int code) { exits->record(code); });
    app.emplace(shell::test::build_app(std::move(builder)));
    app->start();
    main.emplace(*app->handle().get_window("main"));
  }
  // Joins what a test left in `threads` while the members those threads use still exist. Tests
  // that join earlier clear the list, so that no handle is joined twice.
  void TearDown() override {
    for (auto& thread : threads) (void)thread.join();
  }

  // Pairs the given save with a thread starter that keeps the handles in the fixture. A test can
  // thus join the closing thread, or see from an empty list that none was started. A failed start
  // is passed on as the error and adds no handle.
  CloseRoadOptions options(CloseSave save) {
    return {std::move(save), [this](std::function<void()> body) -> Result<void> {
              auto thread = core::spawn_thread({}, std::move(body));
              if (!thread) return std::unexpected(thread.error());
              threads.push_back(std::move(*thread));
              return {};
            }};
  }
  std::string debug_log() { return testing::read_debug_log(); }
  // Counts occurrences, overlapping ones included, because the search resumes one character after
  // the last match.
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  testing::TempDir dir;
  // Declared after `dir`, whose path it needs; it is undone before the directory goes.
  testing::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  // The clock before the runtime, so that it outlives the tasks that sleep on it.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<runtime::Runtime> runtime = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
  std::shared_ptr<Exits> exits = std::make_shared<Exits>();
  // Declared after the clock, runtime and recorder, so it is destroyed before the fixture gives up
  // its shares of them.
  std::optional<shell::test::TestApp> app;
  std::optional<shell::Window> main;
  std::vector<core::JoinHandle> threads;
};

// Logged when a close is accepted, so a count of one shows that repeated requests did not start a
// second close.
constexpr const char* kCloseLine = "[APP-CLOSE] Fermeture demandée — sauvegarde press_button en arrière-plan (max 8 s).";

TEST_F(CloseRoadTest, TheFirstCloseHidesSavesAndExitsZeroAndLaterOnesAreRefused) {
  register_main_window_close(app->handle(), options(&transcription::save_on_close));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(main->close());
  EXPECT_EQ(exits->wait_for_one(), std::vector<int>{0});
  // The exit code may be recorded before the thread has returned; joining makes sure its output is
  // complete before the capture ends.
  for (auto& thread : threads) (void)thread.join();
  // Emptied so that the check after the later closes proves they started no thread.
  threads.clear();
  // Nothing was dictated: the real save finds nothing to send.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[PRESS_BTN] save_on_close appelé. consult_id = None\n"
            "[PRESS_BTN] Fermeture : rien de nouveau a sauvegarder.\n"
            "[PRESS_BTN] Sauvegarde fermeture terminée.\n");
  // A refused close still returns success; the refusal shows in the window, which goes on
  // existing, hidden.
  ASSERT_TRUE(main->close());
  ASSERT_TRUE(main->close());
  EXPECT_TRUE(main->exists());
  EXPECT_EQ(main->is_visible(), Result<bool>(false));
  EXPECT_EQ(count(debug_log(), kCloseLine), 1u);
  EXPECT_TRUE(threads.empty());
  EXPECT_EQ(exits->now(), std::vector<int>{0});
}

TEST_F(CloseRoadTest, ASaveThatOutlivesEightSecondsIsAbandonedAndTheProcessStillExitsZero) {
  register_main_window_close(app->handle(), options([clock = clock](shell::AppHandle, transcription::CloseSaveCells) {
    return slow_save(clock);
  }));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(main->close());
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // the save and its limit
  // One millisecond short of the limit nothing may exit. The next millisecond fires the limit
  // while the save, due at 20 s, is still asleep.
  clock->advance(kCloseSaveLimit - 1ms);
  EXPECT_TRUE(exits->now().empty());
  clock->advance(1ms);
  EXPECT_EQ(exits->wait_for_one(), std::vector<int>{0});
  for (auto& thread : threads) (void)thread.join();
  threads.clear();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[PRESS_BTN] Sauvegarde fermeture TIMEOUT (8 s) — abandon puis sortie.\n");
  EXPECT_EQ(count(debug_log(), "[APP-CLOSE] Sauvegarde fermeture TIMEOUT (8 s) — sortie forcée."), 1u);
}

// The session ends while the save runs: Windows may end the process as soon as the main window
// answers, so it answers only once the close has run to its exit, giving its reason meanwhile.
TEST_F(CloseRoadTest, TheSessionsEndIsAnsweredOnlyOnceTheCloseHasFinishedAndSaysWhyMeanwhile) {
  register_main_window_close(app->handle(), options([clock = clock](shell::AppHandle, transcription::CloseSaveCells) {
    return slow_save(clock);
  }));
  const platform::desktop::WindowHandle handle{main->native_handle().value()};
  std::atomic<bool> ended{false};
  ::testing::internal::CaptureStderr();
  // `end_session` blocks until the window answers, so it needs a thread of its own while this one
  // moves the clock.
  std::thread session([&] {
    app->desktop().end_session();
    ended = true;
  });
  ASSERT_TRUE(clock->wait_for_sleepers(2));         // the save and its limit
  ASSERT_TRUE(clock->wait_for_blocked_threads(1));  // the session's end, waiting for them
  EXPECT_FALSE(ended.load());
  EXPECT_EQ(app->desktop().shutdown_block_reason(handle), std::string(kEndSessionBlockReason));
  EXPECT_EQ(main->is_visible(), Result<bool>(false));
  // Reaching the limit abandons the save, which lets the close exit and, after that, the session's
  // end be answered.
  clock->advance(kCloseSaveLimit);
  session.join();
  (void)::testing::internal::GetCapturedStderr();
  // `now` and not `wait_for_one`: the code must already be there when `end_session` has returned,
  // which is the order under test.
  EXPECT_EQ(exits->now(), std::vector<int>{0}) << "the close ran to its exit before the session's end was answered";
  EXPECT_EQ(app->desktop().shutdown_block_reason(handle), std::nullopt);
  EXPECT_EQ(count(debug_log(), kCloseLine), 1u);
}

// A close that does not finish does not hold the session's end past its limit.
TEST_F(CloseRoadTest, TheSessionsEndWaitsForTheCloseAtMostItsLimit) {
  CloseRoadOptions held;
  // Reports success but drops the body, so the close counts as started and never finishes.
  held.start_thread = [](std::function<void()>) -> Result<void> { return {}; };  // the save never runs
  register_main_window_close(app->handle(), std::move(held));
  std::atomic<bool> ended{false};
  std::thread session([&] {
    app->desktop().end_session();
    ended = true;
  });
  // No save sleeps here, so the thread ending the session is the one thing waiting on the clock.
  ASSERT_TRUE(clock->wait_for_blocked_threads(1));
  clock->advance(kEndSessionWaitLimit - 1ms);
  EXPECT_FALSE(ended.load());
  clock->advance(1ms);
  session.join();
  EXPECT_EQ(count(debug_log(), "[APP-CLOSE] Fin de session : fermeture non terminée dans la limite — la session se termine."), 1u);
  EXPECT_TRUE(exits->now().empty());
}

// Ends at once and leaves a flag, which tells the test that the close has reached its save.
runtime::Task<void> quick_save(std::shared_ptr<std::atomic<bool>> saved) {
  saved->store(true);
  co_return;
}

// A job that holds the application's lane until released, as a paste into a slow application.
struct LaneGate {
  // Guards both flags: `held` is set by the job on the lane, `released` by the test.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  // Announces that the lane is occupied, then blocks with no time limit; it ends once `release`
  // has been called.
  void pass() {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  bool wait_held() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return held; });
  }
  // The flag stays set, so calling this again, as the teardown does after a test that already
  // released, changes nothing.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The application's lane held by a slow paste, dictated pieces queued behind it, and the close
// run on a thread of the test's; its save ends at once.
class QueuedAtTheClose : public CloseRoadTest {
 protected:
  // The base set-up comes first because the lane is looked up through the running application.
  void SetUp() override {
    CloseRoadTest::SetUp();
    ASSERT_TRUE(app->handle().manage(std::make_shared<simulation::PasteState>()));
    lane = simulation::target_lane_of(app->handle());
    ASSERT_TRUE(lane);
    (void)lane->post("collage retenu", [gate = gate](const simulation::InsertionContext&) { gate->pass(); });
    // Once the gate is known to hold the lane, whatever a test posts next has to queue behind it.
    ASSERT_TRUE(gate->wait_held());
  }
  // Calls the closing routine directly, without the window or the thread starter, and returns
  // while it is still waiting for the lane. The caller then chooses how it ends: by opening the
  // gate or by advancing the clock to the limit.
  void close() {
    closing = std::thread([this] {
      close_save_thread(app->handle(), transcription::close_save_cells(app->handle().state<types::AppState>()),
                        [saved = saved](shell::AppHandle, transcription::CloseSaveCells) { return quick_save(saved); });
    });
    ASSERT_TRUE(testing::eventually([&] { return saved->load(); }));
    ASSERT_TRUE(clock->wait_for_sleepers(1));  // the close waits for the pieces, on its limit
    EXPECT_TRUE(exits->now().empty()) << "the exit waits for the queued pieces";
  }
  // The gate opens first: a close still waiting on the lane could otherwise block the join, as
  // nobody moves the clock any more. Joining also matters for `closing` itself, since destroying a
  // joinable `std::thread` terminates the process.
  void TearDown() override {
    gate->release();
    if (closing.joinable()) closing.join();
    CloseRoadTest::TearDown();
  }

  std::shared_ptr<simulation::TargetLane> lane;
  // Shared with the job on the lane, which may still be inside `pass` when the test body ends.
  std::shared_ptr<LaneGate> gate = std::make_shared<LaneGate>();
  std::shared_ptr<std::atomic<bool>> saved = std::make_shared<std::atomic<bool>>(false);
  std::thread closing;
};

TEST_F(QueuedAtTheClose, PiecesLandBeforeTheExitWithinTheLimit) {
  auto landed = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 3; ++i)
    (void)lane->post("collage de la dictée", [landed](const simulation::InsertionContext&) { landed->fetch_add(1); });
  close();
  // The clock is not moved, so the exit that follows comes from the emptied queue and not from the
  // limit.
  gate->release();
  closing.join();
  EXPECT_EQ(landed->load(), 3);
  EXPECT_EQ(exits->now(), std::vector<int>{0});
}

// Past the limit the process exits all the same, and the dictated pieces still queued are handed
// back before it does: each text kept on its one log line, and the event says where.
TEST_F(QueuedAtTheClose, PiecesThatTheLimitCutsOffAreKeptInTheLogBeforeTheExit) {
  auto effects = transcription::app_dictation_effects(app->handle());
  // The third text contains a line break, which the log must write as an escaped \n to keep the
  // piece on one line.
  const std::vector<std::string> said = {"Tension 12/8.", "Poids 72 kg", "Suite\nfin"};
  for (const auto& text : said) effects->paste_worker_thread(text);
  close();
  // The gate is still shut, so none of the three pieces can have run when the limit passes.
  clock->advance(kCloseSaveLimit);
  closing.join();
  EXPECT_EQ(exits->now(), std::vector<int>{0});
  const std::string log = debug_log();
  EXPECT_EQ(count(log, "[APP-CLOSE] Collages en attente non terminés dans la limite de la fermeture."), 1u);
  // `find` gives `npos`, larger than any size, when the line is absent, so this comparison fails
  // in that case.
  EXPECT_LT(log.find("[TARGET-LANE] dictée non insérée, conservée dans ce journal (fermeture) : \"Suite\\nfin\""),
            log.size());
  std::vector<std::string> handed_back;
  for (const auto& event : shell::control::emitted_events(app->handle())) {
    if (event.event != transcription::kDictationNotDeliveredEvent) continue;
    handed_back.push_back(event.payload["text"]);
    EXPECT_EQ(event.payload["reason"], "closing");
    EXPECT_NE(event.payload["message"].get<std::string>().find("conservé dans le journal debug.log"), std::string::npos);
  }
  // Equality of the lists checks the order too: pieces come back as they were dictated, with none
  // lost or repeated.
  EXPECT_EQ(handed_back, said);
  // Three lines for three texts: the job holding the gate is not dictation and must not be logged
  // as such.
  EXPECT_EQ(count(log, "[TARGET-LANE] dictée non insérée, conservée dans ce journal (fermeture) : "), said.size());
  EXPECT_FALSE(lane->run("après", [](const simulation::InsertionContext&) {})) << "nothing is taken after the exit";
}

TEST_F(CloseRoadTest, AnInternalFaultOfTheSaveIsReportedAndTheProcessExitsZero) {
  register_main_window_close(app->handle(), options([](shell::AppHandle, transcription::CloseSaveCells) { return failing_save(); }));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(main->close());
  // The exception must stay inside the close: the code is still 0 and the fault shows in stderr
  // and the log.
  EXPECT_EQ(exits->wait_for_one(), std::vector<int>{0});
  for (auto& thread : threads) (void)thread.join();
  threads.clear();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[PRESS_BTN] Sauvegarde fermeture interrompue (erreur interne) — sortie forcée.\n");
  EXPECT_EQ(count(debug_log(), "[APP-CLOSE] Sauvegarde fermeture interrompue (erreur interne) — sortie forcée."), 1u);
}

TEST_F(CloseRoadTest, WithoutAThreadTheBoundedSaveRunsOnTheRuntimeAndStillExitsZero) {
  auto opts = options([clock = clock](shell::AppHandle, transcription::CloseSaveCells) { return slow_save(clock); });
  // Simulates a system that refuses a new thread, which sends the close down its fallback path.
  opts.start_thread = [](std::function<void()>) -> Result<void> { return std::unexpected("EAGAIN"); };
  register_main_window_close(app->handle(), std::move(opts));
  ASSERT_TRUE(main->close());
  EXPECT_EQ(main->is_visible(), Result<bool>(false));
  // Two sleepers show that the save and its limit are both running although no thread was started.
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(kCloseSaveLimit);
  EXPECT_EQ(exits->wait_for_one(), std::vector<int>{0});
}

TEST_F(CloseRoadTest, OtherWindowEventsAreIgnored) {
  std::atomic<bool> once{false};
  shell::WindowEvent destroyed(shell::WindowEventKind::Destroyed);
  // The handler is called directly so that the test owns `once`, the flag that marks the first
  // close. A `Destroyed` event must leave it unset, prevent nothing and start no thread.
  on_main_window_event(app->handle(), *main, destroyed, once, transcription::close_save_cells(app->handle().state<types::AppState>()),
                       options(&transcription::save_on_close));
  EXPECT_FALSE(once);
  EXPECT_FALSE(destroyed.close_prevented());
  EXPECT_TRUE(threads.empty());
}

}  // namespace
}  // namespace tevra::services
