/*
 * Checks how `CoalescingStream` gathers held writes into full records, by putting it on top of a
 * stream that records each write reaching it. Messages go through `asio::async_write` into the
 * layer, and the tests compare what arrives below, along with the layer's byte counters, with what
 * was sent. Everything runs on one strand of an `io_context` driven by the test's own thread, so
 * `io.run()` returns once all the work is done, and `io.restart()` is needed before the next run.
 */
#include "net/coalescing_stream.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

namespace tevra::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// The layer below: keeps the bytes of each write it is given, completes it later on its
// executor, and fails the write it is told to.
struct RecordingStream {
  using executor_type = asio::any_io_executor;
  explicit RecordingStream(executor_type e) : ex(std::move(e)) {}
  executor_type ex;
  std::vector<std::string> writes;
  std::optional<std::size_t> fail_write;  // the index of the write that fails

  executor_type get_executor() { return ex; }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          // Takes all the bytes in one go, never a part, so one call below is one entry in
          // `writes`.
          std::string bytes(asio::buffer_size(buffers), '\0');
          asio::buffer_copy(asio::buffer(bytes), buffers);
          // Compared before the push, so the index counts from 0 and `fail_write = 1` fails the
          // second write. An empty optional equals no index. A failed write is still recorded, but
          // reports 0 bytes.
          const bool fails = fail_write == writes.size();
          writes.push_back(bytes);
          const error_code ec = fails ? error_code(asio::error::broken_pipe) : error_code();
          // Posted, never called directly: an asynchronous operation must not run its handler
          // inside its own initiation, which the tests check for the layer above.
          asio::post(ex, [handler = std::move(handler), ec, n = fails ? 0 : bytes.size()]() mutable {
            std::move(handler)(ec, n);
          });
        },
        token, buffers);
  }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers&, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler) {
          asio::post(ex, [handler = std::move(handler)]() mutable { std::move(handler)(asio::error::eof, 0); });
        },
        token);
  }
};

// Neighbouring messages start on different letters: `message(0, 3)` is "abc" and `message(1, 3)`
// is "bcd". Pieces swapped or lost on the way thus change the joined text.
std::string message(std::size_t i, std::size_t size) {
  std::string m(size, '\0');
  for (std::size_t k = 0; k < size; ++k) m[k] = static_cast<char>('a' + (i + k) % 26);
  return m;
}

struct CoalescingStreamTest : ::testing::Test {
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> strand = asio::make_strand(io);
  CoalescingStream<RecordingStream> layer{asio::any_io_executor(strand)};

  // Writes `messages` one after another on the strand as Beast does (a whole write each, its
  // next started from the last one's handler), holding writes for all but the last when `hold`;
  // gives the outcome of each.
  std::vector<error_code> write_all(const std::vector<std::string>& messages, bool hold) {
    std::vector<error_code> outcomes;
    std::size_t next = 0;
    bool initiating = false;
    std::function<void()> step = [&] {
      if (next == messages.size()) return;
      const auto& m = messages[next];
      // Set before the write it applies to. With three messages and `hold`, the values are true,
      // true, false, so the last write pushes out what is still held.
      layer.hold_writes(hold && next + 1 < messages.size());
      initiating = true;
      asio::async_write(layer, asio::buffer(m), asio::bind_executor(strand, [&](error_code ec, std::size_t n) {
                          EXPECT_FALSE(initiating) << "completed inside its own initiation";
                          EXPECT_TRUE(strand.running_in_this_thread());
                          if (!ec) {
                            EXPECT_EQ(n, messages[next].size());
                          }
                          outcomes.push_back(ec);
                          ++next;
                          // An error ends the chain, so `outcomes` can be shorter than `messages`,
                          // with the error as its last entry.
                          if (!ec) step();
                        }));
      initiating = false;
    };
    asio::dispatch(strand, step);
    io.run();
    io.restart();
    return outcomes;
  }
};

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

TEST_F(CoalescingStreamTest, HeldWritesGoOnInFullRecordsInOrderAndTheLastTakesTheRestWithIt) {
  // Sizes of a replay's audio frames, plus odd ones that straddle the records' edges.
  for (std::size_t size : {3212u, 1u, 16'383u, 16'384u, 40'000u}) {
    SCOPED_TRACE(size);
    // The layer is shared by all sizes, so the recorded writes are cleared, while its byte
    // counters run on from one size to the next.
    layer.next_layer().writes.clear();
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < 37; ++i) messages.push_back(message(i, size));
    const auto outcomes = write_all(messages, true);
    ASSERT_EQ(outcomes.size(), messages.size());
    for (const auto& ec : outcomes) EXPECT_FALSE(ec) << ec.message();
    const auto& writes = layer.next_layer().writes;
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(joined(writes), joined(messages));
    // Every write below but the last (the rest of the last message, which is not held): a full
    // record.
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i].size(), kCoalescedWriteBytes) << i;
    // Size 1 gives 37 bytes in all, less than a record, so the bound is 0 + 1: a single write
    // carries all 37 messages.
    EXPECT_LE(writes.size(), size * messages.size() / kCoalescedWriteBytes + 1);
    EXPECT_EQ(layer.held_bytes(), 0u);
    EXPECT_EQ(layer.flushed_bytes(), layer.taken_bytes());
  }
}

TEST_F(CoalescingStreamTest, WritesNotHeldGoStraightThrough) {
  std::vector<std::string> messages{message(0, 3212), message(1, 5), message(2, 20'000)};
  const auto outcomes = write_all(messages, false);
  ASSERT_EQ(outcomes.size(), 3u);
  // Equal entry by entry: even the 5-byte message gets its own write, and the 20,000-byte one is
  // not cut.
  EXPECT_EQ(layer.next_layer().writes, messages);
  EXPECT_EQ(layer.taken_bytes(), 0u);
}

TEST_F(CoalescingStreamTest, AFailedFlushFailsTheWriteThatAskedForItAndCountsNothingOfIt) {
  layer.next_layer().fail_write = 1;
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < 20; ++i) messages.push_back(message(i, 3212));
  const auto outcomes = write_all(messages, true);
  // The sixth message fills the first record; the eleventh the second, whose write fails.
  ASSERT_EQ(outcomes.size(), 11u);
  // Success for a held write means that the layer took the bytes, not that they were sent:
  // messages seven to ten report success though their bytes were in the record that failed.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_FALSE(outcomes[i]) << i;
  EXPECT_EQ(outcomes.back(), asio::error::broken_pipe);
  EXPECT_EQ(layer.flushed_bytes(), kCoalescedWriteBytes);
  EXPECT_EQ(layer.held_bytes(), 0u);
}

TEST_F(CoalescingStreamTest, AFlushWritesWhatIsHeldAndCompletesLaterWhenNothingIs) {
  std::vector<error_code> flushes;
  bool initiating = false;
  auto flush = [&] {
    initiating = true;
    layer.async_flush(asio::bind_executor(strand, [&](error_code ec) {
      EXPECT_FALSE(initiating);
      flushes.push_back(ec);
    }));
    initiating = false;
  };
  asio::dispatch(strand, flush);
  io.run();
  io.restart();
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_TRUE(layer.next_layer().writes.empty());

  // Set from outside the strand, which is fine here because the `io_context` is not running.
  layer.hold_writes(true);
  const auto held = message(3, 100);
  bool written = false;
  asio::dispatch(strand, [&] {
    asio::async_write(layer, asio::buffer(held), asio::bind_executor(strand, [&](error_code ec, std::size_t) {
                        EXPECT_FALSE(ec);
                        written = true;
                        // The write has completed with its 100 bytes still held, so it is this
                        // flush that sends them, as one write.
                        flush();
                      }));
  });
  io.run();
  io.restart();
  EXPECT_TRUE(written);
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_FALSE(flushes.back());
  EXPECT_EQ(layer.next_layer().writes, std::vector<std::string>{held});
}

}  // namespace
}  // namespace tevra::net
