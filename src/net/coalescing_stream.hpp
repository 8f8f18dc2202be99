#pragma once
// A stream layer that gathers small writes into writes of up to kCoalescedWriteBytes (the
// plaintext of one TLS record). It sits between Beast's WebSocket stream and TLS: a replay writes
// hundreds of messages of a few kilobytes, and each written alone costs a TLS record, a send and
// a wake-up of the peer, which together cost more than the audio itself.
//
// A writer that frames its own messages appends them in place (`room`, `commit`) while no write
// to the layer below is in progress, then hands them on with `async_flush`. A write given to the
// layer (Beast's: a pong, a close) goes out behind what is held, with it; one given while a write
// is in progress waits for it to end, as does a flush. So the writes below never overlap and keep
// the order in which the layer took them; with nothing held, a write goes straight through. Used
// on its stream's executor only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

namespace tevra::net {

inline constexpr std::size_t kCoalescedWriteBytes = 16 * 1024;

template <class Next>
class CoalescingStream {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;
  using error_code = boost::system::error_code;

  template <class... Args>
  explicit CoalescingStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  // A write to the layer below is in progress: nothing may be appended in place.
  bool writing() const noexcept { return writing_; }
  std::size_t held_bytes() const noexcept { return held_; }
  // Where bytes may be appended in place, while not `writing()`; `commit` counts those written.
  std::span<std::uint8_t> room() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kCoalescedWriteBytes);
    return {buffer_.get() + held_, kCoalescedWriteBytes - held_};
  }
  void commit(std::size_t count) {
    held_ += count;
    taken_ += count;
  }
  // Bytes that went through the buffer so far, and those of them handed on: writes that went
  // straight through count in neither.
  std::uint64_t taken_bytes() const noexcept { return taken_; }
  std::uint64_t flushed_bytes() const noexcept { return flushed_; }

  template <class Buffers, class Token>
  decltype(auto) async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(error_code, std::size_t)>(WriteOp<Buffers>{*this, buffers}, token,
                                                                            next_);
  }

  // Hands on what is held, once no write is in progress; completes, never inside its own
  // initiation, with how that went.
  template <class Token>
  auto async_flush(Token&& token) {
    return boost::asio::async_compose<Token, void(error_code)>(FlushOp{*this}, token, next_);
  }

 private:
  // Whether `self` may start now; else it waits, and is started from the end of the write in
  // progress, behind the ops that came before it.
  template <class Self>
  bool ready_or_park(Self& self) {
    if (!writing_ && parked_.empty()) return true;
    parked_.push_back([self = std::move(self)]() mutable { self(); });
    return false;
  }
  // At the end of a write below, before its own handler runs (which may end the stream): starts
  // the ops that waited for it, while none of them starts another write.
  void write_ended() {
    writing_ = false;
    while (!writing_ && !parked_.empty()) {
      auto next = std::move(parked_.front());
      parked_.pop_front();
      next();
    }
  }

  // Beast's write: behind what is held, copied in and handed on with it when it fits, else
  // after it; or straight through. It completes only once all of it has gone out, so no frame of
  // Beast's is ever split by bytes appended in place.
  template <class Buffers>
  struct WriteOp {
    CoalescingStream& s;
    Buffers buffers;
    enum class Step { start, parked, with_held, after_held, alone } step = Step::start;
    std::size_t total = 0;

    template <class Self>
    void operator()(Self& self) {
      if (step == Step::start) {
        step = Step::parked;
        if (!s.ready_or_park(self)) return;
      }
      s.writing_ = true;
      total = boost::asio::buffer_size(buffers);
      if (s.held_ == 0) {
        step = Step::alone;
        boost::asio::async_write(s.next_, buffers, std::move(self));
        return;
      }
      step = Step::after_held;
      if (total <= kCoalescedWriteBytes - s.held_) {
        boost::asio::buffer_copy(boost::asio::buffer(s.buffer_.get() + s.held_, total), buffers);
        s.commit(total);
        step = Step::with_held;
      }
      boost::asio::async_write(s.next_, boost::asio::buffer(s.buffer_.get(), s.held_), std::move(self));
    }
    template <class Self>
    void operator()(Self& self, error_code ec, std::size_t written) {
      if (step == Step::with_held || step == Step::after_held) {
        s.held_written(ec);
        if (!ec && step == Step::after_held) {
          step = Step::alone;
          boost::asio::async_write(s.next_, buffers, std::move(self));
          return;
        }
        written = ec ? 0 : total;
      }
      s.write_ended();
      self.complete(ec, written);
    }
  };

  struct FlushOp {
    CoalescingStream& s;
    enum class Step { start, parked, deferred, writing } step = Step::start;

    template <class Self>
    void operator()(Self& self) {
      if (step == Step::start) {
        step = Step::parked;
        if (!s.ready_or_park(self)) return;
      }
      if (s.held_ == 0) {
        // Nothing to hand on: completes through its executor, after its initiation has returned
        // (or after the handler of the write it waited for).
        step = Step::deferred;
        auto executor = self.get_executor();  // before `self` moves
        boost::asio::defer(executor, [self = std::move(self)]() mutable { self(error_code{}, 0); });
        return;
      }
      step = Step::writing;
      s.writing_ = true;
      boost::asio::async_write(s.next_, boost::asio::buffer(s.buffer_.get(), s.held_), std::move(self));
    }
    template <class Self>
    void operator()(Self& self, error_code ec, std::size_t) {
      if (step == Step::writing) {
        s.held_written(ec);
        s.write_ended();
      }
      self.complete(ec);
    }
  };

  void held_written(error_code ec) {
    if (!ec) flushed_ += held_;
    held_ = 0;  // after a failure the stream is broken: nothing of it is written again
  }

  Next next_;
  bool writing_ = false;
  std::deque<std::move_only_function<void()>> parked_;  // one of Beast's writes and the flushes
  std::unique_ptr<std::uint8_t[]> buffer_;  // kCoalescedWriteBytes, made at the first use
  std::size_t held_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t flushed_ = 0;
};

}  // namespace tevra::net
