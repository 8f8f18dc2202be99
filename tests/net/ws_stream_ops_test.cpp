/*
 * Checks that wrapping a completion handler in DoneBytes or Done keeps the executor and
 * cancellation slot Asio looks up on it, first with a lambda bound to both, then with a bare one
 * that must yield the fallbacks.
 */
#include "net/ws_stream_ops.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace tevra::net::ws_ops {
namespace {

namespace asio = boost::asio;

// Beast completes an operation on its handler's executor and passes cancellation on through its
// handler's slot: the erased handler must show both, and call the handler once with the outcome.
TEST(ErasedHandler, ShowsTheWrappedHandlersExecutorAndSlotAndCallsItWithTheOutcome) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  asio::cancellation_signal signal;
  int calls = 0;
  ErrorCode seen;
  std::size_t bytes = 0;
  DoneBytes done(asio::bind_cancellation_slot(signal.slot(), asio::bind_executor(strand, [&](ErrorCode ec, std::size_t n) {
                                                ++calls;
                                                seen = ec;
                                                bytes = n;
                                              })));

  // The fallback passed here is the io_context's own executor, not the strand, so equality shows
  // that the strand came from the wrapped handler.
  EXPECT_TRUE(asio::get_associated_executor(done, io.get_executor()) == asio::any_io_executor(strand));
  EXPECT_TRUE(asio::get_associated_cancellation_slot(done) == signal.slot());
  // Nothing runs the io_context, so a count of one right after this line means the handler was
  // called inline, not posted to the strand.
  std::move(done)(asio::error::eof, 7);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, asio::error::eof);
  EXPECT_EQ(bytes, 7u);
}

TEST(ErasedHandler, AHandlerWithoutExecutorOrSlotTakesTheOperationsExecutorAndNoSlot) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  bool called = false;
  Done done([&](ErrorCode) { called = true; });

  EXPECT_TRUE(asio::get_associated_executor(done, asio::any_io_executor(strand)) == asio::any_io_executor(strand));
  EXPECT_FALSE(asio::get_associated_cancellation_slot(done).is_connected());
  std::move(done)(ErrorCode{});
  EXPECT_TRUE(called);
}

}  // namespace
}  // namespace tevra::net::ws_ops
