#include "net/coalescing_stream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tevra::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// The layer below: keeps the bytes of each write it is given, completes it later on its
// executor, fails the write it is told to, and counts writes that overlap.
struct RecordingStream {
  using executor_type = asio::any_io_executor;
  explicit RecordingStream(executor_type e) : ex(std::move(e)) {}
  executor_type ex;
  std::vector<std::string> writes;
  std::optional<std::size_t> fail_write;  // the index of the write that fails
  int in_progress = 0;
  int most_in_progress = 0;

  executor_type get_executor() { return ex; }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          std::string bytes(asio::buffer_size(buffers), '\0');
          asio::buffer_copy(asio::buffer(bytes), buffers);
          const bool fails = fail_write == writes.size();
          writes.push_back(bytes);
          most_in_progress = std::max(most_in_progress, ++in_progress);
          const error_code ec = fails ? error_code(asio::error::broken_pipe) : error_code();
          asio::post(ex, [this, handler = std::move(handler), ec, n = fails ? 0 : bytes.size()]() mutable {
            --in_progress;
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

std::string bytes_of(char c, std::size_t size) { return std::string(size, c); }

struct CoalescingStreamTest : ::testing::Test {
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> strand = asio::make_strand(io);
  CoalescingStream<RecordingStream> layer{asio::any_io_executor(strand)};

  void append(const std::string& bytes) {
    ASSERT_FALSE(layer.writing());
    auto room = layer.room();
    ASSERT_GE(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    layer.commit(bytes.size());
  }
  template <class F>
  void run(F scenario) {
    asio::co_spawn(strand, scenario, asio::detached);
    io.run();
    io.restart();
  }
};

TEST_F(CoalescingStreamTest, WhatIsAppendedAndWrittenGoesOutInTheOrderTakenOneWriteAtATime) {
  const auto held = bytes_of('a', 100), pong = bytes_of('p', 6), big = bytes_of('b', 16'000),
             apart = bytes_of('q', 1'000), alone = bytes_of('r', 20'000), last = bytes_of('c', 50),
             parked = bytes_of('w', 30);
  std::vector<std::string> order;
  run([&]() -> asio::awaitable<void> {
    // A write behind what is held, which it fits beside: one write below.
    append(held);
    co_await asio::async_write(layer, asio::buffer(pong), asio::use_awaitable);
    // One that does not fit: what is held, then the write.
    append(big);
    co_await asio::async_write(layer, asio::buffer(apart), asio::use_awaitable);
    // With nothing held: straight through, whole.
    co_await asio::async_write(layer, asio::buffer(alone), asio::use_awaitable);
    EXPECT_EQ(layer.taken_bytes(), held.size() + pong.size() + big.size());
    // A write given during a flush waits for it; a flush given during that write waits too.
    append(last);
    layer.async_flush(asio::bind_executor(strand, [&](error_code ec) {
      EXPECT_FALSE(ec);
      order.push_back("flush");
    }));
    EXPECT_TRUE(layer.writing());
    asio::async_write(layer, asio::buffer(parked), asio::bind_executor(strand, [&](error_code ec, std::size_t n) {
                        EXPECT_FALSE(ec);
                        EXPECT_EQ(n, parked.size());
                        order.push_back("write");
                      }));
    layer.async_flush(asio::bind_executor(strand, [&](error_code ec) {
      EXPECT_FALSE(ec);
      order.push_back("empty flush");
    }));
  });
  const std::vector<std::string> expected{held + pong, big, apart, alone, last, parked};
  EXPECT_EQ(layer.next_layer().writes, expected);
  EXPECT_EQ(order, (std::vector<std::string>{"flush", "write", "empty flush"}));
  EXPECT_EQ(layer.next_layer().most_in_progress, 1);
  EXPECT_EQ(layer.held_bytes(), 0u);
  EXPECT_EQ(layer.flushed_bytes(), layer.taken_bytes());
}

TEST_F(CoalescingStreamTest, AFailedWriteFailsWhatMadeItAndCountsNothingOfWhatWasHeld) {
  layer.next_layer().fail_write = 1;
  run([&]() -> asio::awaitable<void> {
    append(bytes_of('a', 10));
    auto [first] = co_await layer.async_flush(asio::as_tuple(asio::use_awaitable));
    EXPECT_FALSE(first);
    append(bytes_of('b', 10));
    const auto pong = bytes_of('p', 6);
    auto [second, n] = co_await asio::async_write(layer, asio::buffer(pong), asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(second, asio::error::broken_pipe);
    EXPECT_EQ(n, 0u);
  });
  EXPECT_EQ(layer.flushed_bytes(), 10u);
  EXPECT_EQ(layer.taken_bytes(), 26u);
  EXPECT_EQ(layer.held_bytes(), 0u);
}

TEST_F(CoalescingStreamTest, AFlushOfNothingCompletesAfterItsInitiation) {
  bool initiating = false;
  bool done = false;
  asio::dispatch(strand, [&] {
    initiating = true;
    layer.async_flush(asio::bind_executor(strand, [&](error_code ec) {
      EXPECT_FALSE(initiating);
      EXPECT_FALSE(ec);
      done = true;
    }));
    initiating = false;
  });
  io.run();
  EXPECT_TRUE(done);
  EXPECT_TRUE(layer.next_layer().writes.empty());
}

}  // namespace
}  // namespace tevra::net
