/*
 * Exercises a lane that runs posted jobs on one worker thread, so that pastes and commands reach
 * the target application in order. Each post returns a ticket whose wait() tells whether the job
 * ran; run() posts and waits in one call. The tests use a gate to hold the worker inside a job,
 * which lets them fill the queue or start the teardown at a known moment. Closing goes through the
 * fixture's threads_: queued jobs are dropped and their owners told, while the running one is
 * waited for up to a limit.
 */
#include "simulation/lane_refusal.hpp"
#include "simulation/target_lane.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "simulation/paste.hpp"
#include "tests/simulation/insertion_fixture.hpp"

namespace tevra::simulation::testing {
namespace {

// A gate a job waits at until the test opens it; the test can wait for a job to reach it.
class Gate {
 public:
  // The arrival is counted and announced before the wait, so the test can learn that the job is
  // inside. Waiting releases the mutex, which lets open() take it. The gate does not close again,
  // so jobs that come later walk straight through.
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // The predicate also covers an arrival that happened before this call. The time limit turns a
  // job that does not start into a failed assertion instead of a test that hangs.
  bool wait_arrived(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return arrived_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
  bool open_ = false;
};

class TargetLaneTest : public InsertionTest {
 protected:
  // This body runs before the members are destroyed, so the worker is released before the lane's
  // own end has to deal with it.
  ~TargetLaneTest() override {
    gate_.open();  // a test that failed half-way must not leave the worker waiting
  }
  Gate gate_;
  // Declared after the gate and therefore destroyed before it, since jobs on the worker use the
  // gate. The optional lets a test end the lane early with reset() and observe that end.
  std::optional<TargetLane> lane_{std::in_place, cx()};
};

TEST_F(TargetLaneTest, JobsOfSeveralProducersRunOneAtATimeEachProducerInItsOrder) {
  constexpr int kProducers = 4;
  constexpr int kRounds = 300;
  constexpr int kBatch = 12;  // producers * batch stays under the lane's capacity
  std::mutex mutex;
  std::vector<std::vector<int>> seen(kProducers);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kRounds;) {
        LaneTicket last;
        for (int b = 0; b < kBatch && i < kRounds; ++b, ++i) {
          // Only the last ticket of a batch is kept: jobs of one producer run in order, so once it
          // is done the 11 before it are done too. That bounds the queue at 4 × 12 = 48 jobs,
          // below the 64 at which posts are refused.
          last = lane_->post("essai", [&, p, i](const InsertionContext&) {
            // A count other than 0 on entry means that another job is still inside.
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            {
              std::lock_guard lock(mutex);
              seen[p].push_back(i);
            }
            inside.fetch_sub(1);
          });
        }
        EXPECT_TRUE(last.wait());
      }
    });
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kRounds)) << "producer " << p;
    for (int i = 0; i < kRounds; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
}

TEST_F(TargetLaneTest, AFullLaneRefusesTheNextJobWithALogLineAndKeepsWhatItQueued) {
  std::atomic<int> ran{0};
  auto first = lane_->post("collage retenu", [&](const InsertionContext&) { gate_.pass(); });
  // Without this wait the first job might still sit in the queue and take one of its places, and
  // the last of the jobs below would be refused. Once it is running, it no longer counts as
  // waiting.
  ASSERT_TRUE(gate_.wait_arrived());
  std::vector<LaneTicket> queued;
  for (std::size_t i = 0; i < kTargetLaneCapacity; ++i) {
    queued.push_back(lane_->post("collage", [&](const InsertionContext&) { ran.fetch_add(1); }));
  }
  std::vector<LaneRefusal> told;
  // Adding 100 makes a refused job that ran after all stand out in the total, which would be 164
  // instead of 64.
  auto refused = lane_->post("collage de trop", [&](const InsertionContext&) { ran.fetch_add(100); },
                             [&](LaneRefusal why) { told.push_back(why); });
  EXPECT_FALSE(refused.wait()) << "a refused ticket is finished at once";
  EXPECT_EQ(told, std::vector<LaneRefusal>{LaneRefusal::full}) << "its owner is told why, at once";
  EXPECT_NE(debug_log().find("[TARGET-LANE] « collage de trop » refusé : la file est pleine (64 actions en attente)"),
            std::string::npos);

  gate_.open();
  EXPECT_TRUE(first.wait());
  for (auto& ticket : queued) EXPECT_TRUE(ticket.wait());
  EXPECT_EQ(ran.load(), static_cast<int>(kTargetLaneCapacity));
}

TEST_F(TargetLaneTest, TheTeardownDropsQueuedJobsAndWaitsForTheOneRunning) {
  std::atomic<bool> running_ended{false};
  auto running = lane_->post("collage en cours", [&](const InsertionContext&) {
    gate_.pass();
    running_ended = true;
  });
  ASSERT_TRUE(gate_.wait_arrived());
  std::atomic<int> late{0};
  std::atomic<int> told_closed{0};
  auto queued = lane_->post("commande vocale new_line", [&](const InsertionContext&) { late.fetch_add(1); },
                            [&](LaneRefusal why) { told_closed.fetch_add(why == LaneRefusal::closed ? 1 : 100); });

  // join_all blocks until the running job ends, and that job waits for the gate this thread opens,
  // so the join needs a thread of its own.
  auto teardown = std::async(std::launch::async, [&] { return threads_.join_all(runtime::real_clock(), 30s); });
  // This wait is also the synchronisation point: it returns once the close has dropped the job,
  // and the checks of the callback, the log and the refused post below rely on that.
  EXPECT_FALSE(queued.wait()) << "the queued job is dropped at the teardown";
  EXPECT_EQ(told_closed.load(), 1) << "its owner is told it was dropped at the close";
  EXPECT_NE(debug_log().find("[TARGET-LANE] fermeture : « commande vocale new_line » abandonné"), std::string::npos);
  EXPECT_FALSE(lane_->post("après l'arrêt", [&](const InsertionContext&) { late.fetch_add(1); }).wait());
  EXPECT_EQ(teardown.wait_for(0s), std::future_status::timeout) << "the teardown waits for the running job";

  gate_.open();
  EXPECT_TRUE(teardown.get().empty()) << "the lane's worker ended within the limit";
  EXPECT_TRUE(running.wait());
  EXPECT_TRUE(running_ended.load());
  EXPECT_EQ(late.load(), 0);
  lane_.reset();  // the worker has ended: nothing to wait for
}

TEST_F(TargetLaneTest, AWordThatStopsAnsweringHoldsNoPieceBehindItAndGetsItsTextInOrderWhenItWakes) {
  auto word = open_app("_WwG", "C:\\Office\\WINWORD.EXE", "Compte rendu");
  ASSERT_TRUE(control_->set_hung(word, true));
  const auto paste = [](std::string text) {
    // The text is captured by value because the job runs on the worker, after the argument of this
    // helper is gone.
    return [text](const InsertionContext& cx) { paste_via_clipboard(cx, text); };
  };
  std::vector<LaneTicket> tickets;
  tickets.push_back(lane_->post("collage", paste("Patient vu ce jour.")));
  tickets.push_back(lane_->post("collage", paste(" Pas de fièvre.")));
  // The tickets finish while Word is still hung, so a finished ticket means that the keystrokes
  // were handed over, not that the text is in the document.
  for (auto& ticket : tickets) EXPECT_TRUE(ticket.wait());
  EXPECT_EQ(control_->field_text(word), "") << "typed, the pieces wait in Word's queue";

  // The physician turns to another application: the next piece lands there at once.
  auto notes = open_app("Notepad", "C:\\Windows\\notepad.exe", "notes.txt");
  EXPECT_TRUE(lane_->run("collage", paste("Rappeler le laboratoire.")));
  EXPECT_EQ(control_->field_text(notes), "Rappeler le laboratoire.");

  ASSERT_TRUE(control_->set_hung(word, false));
  EXPECT_EQ(control_->field_text(word), "Patient vu ce jour. Pas de fièvre.");
}

TEST_F(TargetLaneTest, AJobStuckPastTheTeardownLimitIsLetGoAndTheLaneEndsWithoutIt) {
  auto stuck = lane_->post("collage dans une application figée", [&](const InsertionContext&) { gate_.pass(); });
  ASSERT_TRUE(gate_.wait_arrived());
  // Returns the names of the threads still running at the limit; the empty list checked in the
  // previous teardown test is the good outcome.
  const auto overrun = threads_.join_all(clock_, runtime::kThreadJoinLimit);
  EXPECT_EQ(overrun, std::vector<std::string>{"target lane"});

  // The reset runs on its own thread so that a lane that waits too long shows as a timeout. The
  // gate is opened afterwards in either case, since the destructor of this future blocks until the
  // reset has ended.
  auto ended = std::async(std::launch::async, [&] { lane_.reset(); });
  EXPECT_EQ(ended.wait_for(30s), std::future_status::ready) << "the lane's end waits for its worker without limit";
  EXPECT_NE(debug_log().find("[TARGET-LANE] arrêt : « collage dans une application figée » toujours en cours après 5 s"),
            std::string::npos);

  gate_.open();  // the worker, let go, ends on its own and touches nothing of the fixture after
  // The job uses the gate, so it has to be over before the fixture is destroyed.
  EXPECT_TRUE(stuck.wait());
}

TEST_F(TargetLaneTest, AJobHandingTheLaneMoreWorkRunsItInPlaceAndAPanicEndsOnlyItsJob) {
  std::vector<std::string> order;
  // Replaces the hook for the expected panic; the former one is restored below for the tests that
  // follow.
  const auto previous_hook = core::set_panic_hook({});
  // The ticket is not kept: the run() behind it on the same lane cannot finish before this job has
  // ended, so the log line is there when it is read.
  lane_->post("panique", [](const InsertionContext&) { core::panic("élément invalide"); });
  EXPECT_TRUE(lane_->run("extérieur", [&](const InsertionContext&) {
    order.push_back("extérieur");
    // Called on the worker itself. If this job were queued, the worker would wait for a job that
    // only it could run.
    EXPECT_TRUE(lane_->run("intérieur", [&](const InsertionContext&) { order.push_back("intérieur"); }));
  }));
  core::set_panic_hook(previous_hook);
  EXPECT_EQ(order, (std::vector<std::string>{"extérieur", "intérieur"}));
  EXPECT_NE(debug_log().find("[TARGET-LANE] « panique » interrompu : élément invalide"), std::string::npos);
}

}  // namespace
}  // namespace tevra::simulation::testing
