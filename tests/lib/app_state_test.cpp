/*
 * Checks what a new application record and a transcript entry promise to the code that shares
 * them. Cells are read through an awaited lock(), so the first test does its reading in a
 * coroutine on a one-worker runtime, while counters and flags are read with load(). The other
 * tests need no runtime: they race threads for a one-time claim, use a cell after its record is
 * gone, and compare an entry's JSON text.
 */
#include "types/transcription_types.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"

namespace tevra::types {
namespace {

TEST(AppStateTest, AFreshRecordHoldsEveryInitialValue) {
  runtime::ManualClock clock;
  const auto created = clock.now();
  AppState s(created);
  auto check = [&]() -> runtime::Task<void> {
    EXPECT_FALSE((co_await s.ws_writer->lock())->has_value());
    EXPECT_FALSE(*co_await s.ws_closing->lock());
    EXPECT_FALSE(*co_await s.ws_connected->lock());
    EXPECT_EQ(s.ws_generation->load(), 0u);
    EXPECT_EQ(*co_await s.ws_active_generation->lock(), 0u);
    EXPECT_TRUE((co_await s.vocal_commands_cache->lock())->empty());
    EXPECT_TRUE((co_await s.take_buffer->lock())->empty());
    EXPECT_FALSE(*co_await s.take_in_progress->lock());
    EXPECT_TRUE((co_await s.audio_ring->lock())->empty());
    EXPECT_EQ(s.audio_sample_offset->load(), 0u);
    EXPECT_FALSE((co_await s.last_acked_offset->lock())->has_value());
    EXPECT_FALSE((co_await s.ring_session_uuid->lock())->has_value());
    // This cell starts at the time given to the constructor. The clock never advances, so the
    // value must equal created exactly.
    EXPECT_EQ(*co_await s.last_significant_message_at->lock(), created);
    EXPECT_FALSE((co_await s.last_audio_sent_at->lock())->has_value());
    EXPECT_FALSE((co_await s.consultation_id->lock())->has_value());
    EXPECT_TRUE((co_await s.transcript_entries->lock())->empty());
    EXPECT_FALSE((co_await s.transcript_audio_uuid->lock())->has_value());
    EXPECT_TRUE((co_await s.accumulated_text->lock())->empty());
    EXPECT_TRUE((co_await s.dictated_letter->lock())->empty());
    EXPECT_FALSE((co_await s.last_press_button_activity_at->lock())->has_value());
    EXPECT_FALSE((co_await s.user_uuid->lock())->has_value());
    EXPECT_FALSE((co_await s.consultation_metadata->lock())->has_value());
    EXPECT_FALSE((co_await s.current_take_wav->lock())->has_value());
    EXPECT_FALSE((co_await s.audio_retention_enabled->lock())->has_value());
    EXPECT_FALSE(s.idle_saver_started.load());
    // A successful try_lock shows that a new record does not start with the opening lock held.
    EXPECT_TRUE(s.ws_open_lock->try_lock().has_value());
  };
  runtime::Runtime rt({.worker_threads = 1});
  // An empty result means the coroutine did not finish, in which case the expectations after that
  // point never ran.
  ASSERT_TRUE(rt.block_on(check).has_value());
}

TEST(AppStateTest, OnlyOneOfManyConcurrentStartsClaimsTheIdleSaver) {
  AppState s(runtime::Clock::steady_time{});
  std::atomic<int> claimed{0};
  std::vector<std::thread> threads;
  // Each winning call adds 1, so eight racing claims must add up to exactly 1.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { claimed += s.claim_idle_saver() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(claimed.load(), 1);
}

TEST(AppStateTest, AMemberHandleOutlivesTheRecord) {
  Cell<std::string> letter;
  {
    AppState s(runtime::Clock::steady_time{});
    // The copied handle shares ownership of the cell, which therefore survives the end of this
    // block.
    letter = s.dictated_letter;
  }
  // The first star on access unwraps the result of try_lock, the second reaches the string.
  auto access = letter->try_lock();
  ASSERT_TRUE(access.has_value());
  **access = "gardé";
  EXPECT_EQ(**access, "gardé");
}

TEST(TranscriptEntryTest, IsWrittenWithItsThreeKeysInOrder) {
  // Compared as text because the order of the keys is part of what is checked.
  EXPECT_EQ(json::to_text(TranscriptEntry{"doctor", "2026-01-01T00:00:00+00:00", "bonjour"}),
            R"({"subject":"doctor","date":"2026-01-01T00:00:00+00:00","content":"bonjour"})");
}

}  // namespace
}  // namespace tevra::types
