#pragma once
// A stream layer that can hold writes back and hand them on together, in writes of up to
// kCoalescedWriteBytes (the plaintext of one TLS record). It sits between Beast's WebSocket stream
// and TLS: a replay writes hundreds of messages of a few kilobytes, and each written alone costs a
// TLS record, a send and a wake-up of the peer, which together cost more than the audio itself.
//
// While writes are held, a write is copied into the layer's buffer and completes at once (deferred
// on its handler's executor, never inside its own initiation); a buffer that fills is written on
// before the write that filled it completes. Once writes are no longer held, the next write takes
// what is held with it, and `async_flush` writes it on alone (the teardown does, so that a close
// frame held back still goes out ahead of the TLS close). With nothing held, writes go straight
// through. The layer never starts a write of its own while another is in progress: its writes
// are its caller's, and Beast's stream makes one at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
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

  // Whether writes are held back from now on.
  void hold_writes(bool hold) { holding_ = hold; }
  std::size_t held_bytes() const noexcept { return held_; }
  // Bytes that went through the buffer so far, and those of them flushed: writes that went
  // straight through count in neither.
  std::uint64_t taken_bytes() const noexcept { return taken_; }
  std::uint64_t flushed_bytes() const noexcept { return flushed_; }

  template <class Buffers, class Token>
  decltype(auto) async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) { start_write(std::move(handler), buffers); }, token,
        buffers);
  }

  // Writes on what is held; completes at once when nothing is.
  template <class Token>
  auto async_flush(Token&& token) {
    return boost::asio::async_compose<Token, void(error_code)>(FlushOp<false>{*this}, token, next_);
  }

 private:
  // Hands what is held to the next layer and completes with the failure, or with `count` (the bytes
  // of the write that asked for it) when `kWithCount`; at once when nothing is held.
  template <bool kWithCount>
  struct FlushOp {
    CoalescingStream& s;
    std::size_t count = 0;
    bool started = false;

    template <class Self>
    void operator()(Self& self) {
      if (started) return finish(self, {});
      started = true;
      if (s.held_ == 0) {
        boost::asio::defer(self.get_executor(), std::move(self));
        return;
      }
      boost::asio::async_write(s.next_, boost::asio::buffer(s.buffer_.get(), s.held_), std::move(self));
    }
    template <class Self>
    void operator()(Self& self, error_code ec, std::size_t) {
      finish(self, ec);
    }
    template <class Self>
    void finish(Self& self, error_code ec) {
      if (!ec) s.flushed_ += s.held_;
      s.held_ = 0;  // after a failure the stream is broken: nothing of it is written again
      if constexpr (kWithCount) {
        self.complete(ec, ec ? 0 : count);
      } else {
        self.complete(ec);
      }
    }
  };

  // Completes a held write with its count once its initiation has returned. A strand would run it
  // after its current handler, but hand itself to another thread to do so (a wake-up per message,
  // which is what holding writes saves): it is deferred on the strand's own context instead,
  // which keeps it on this thread, and enters the strand from there once the current handler has
  // left it.
  template <class Handler>
  void complete_held(Handler handler, std::size_t count) {
    using IoExecutor = boost::asio::io_context::executor_type;
    auto target = boost::asio::get_associated_executor(handler, get_executor());
    auto done = [handler = std::move(handler), count]() mutable { std::move(handler)(error_code{}, count); };
    const auto executor = get_executor();
    std::optional<IoExecutor> context;
    if constexpr (requires { executor.template target<IoExecutor>(); }) {
      if (auto* strand = executor.template target<boost::asio::strand<IoExecutor>>()) {
        context = strand->get_inner_executor();
      } else if (auto* plain = executor.template target<IoExecutor>()) {
        context = *plain;
      }
    }
    if (!context) {
      boost::asio::defer(target, std::move(done));
      return;
    }
    boost::asio::defer(*context, [target = std::move(target), done = std::move(done)]() mutable {
      boost::asio::dispatch(target, std::move(done));
    });
  }

  template <class Handler, class Buffers>
  void start_write(Handler handler, const Buffers& buffers) {
    if (!holding_ && held_ == 0) {
      next_.async_write_some(buffers, std::move(handler));
      return;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kCoalescedWriteBytes);
    const std::size_t count = boost::asio::buffer_copy(
        boost::asio::buffer(buffer_.get() + held_, kCoalescedWriteBytes - held_), buffers);
    held_ += count;
    taken_ += count;
    if (holding_ && held_ < kCoalescedWriteBytes) {
      complete_held(std::move(handler), count);
      return;
    }
    boost::asio::async_compose<Handler, void(error_code, std::size_t)>(FlushOp<true>{*this, count}, handler, next_);
  }

  Next next_;
  bool holding_ = false;
  std::unique_ptr<std::uint8_t[]> buffer_;  // kCoalescedWriteBytes, made at the first held write
  std::size_t held_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t flushed_ = 0;
};

}  // namespace tevra::net
