/*
 * Keeps plain TCP sockets in the order they were opened and addresses each by its index.
 * Connecting and sending block without a time limit; only the wait for a close uses an
 * asynchronous read, with the io_context turned inside that call. Before opening many peers, a
 * caller makes room for their descriptors.
 */
#include "tests/support/raw_tcp_peers.hpp"

#include <array>
#include <filesystem>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace tevra::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct RawTcpPeers::Impl {
  asio::io_context io;
  std::vector<tcp::socket> sockets;
};

RawTcpPeers::RawTcpPeers() : impl_(std::make_unique<Impl>()) {}
RawTcpPeers::~RawTcpPeers() = default;

#ifdef _WIN32
// Windows' sockets are handles, with no per-process limit a test could reach.
bool RawTcpPeers::make_room_for(std::size_t) { return true; }
#else
// Counts the descriptors in use and adds the request: with 40 open, 2,000 asked and a soft limit
// of 1,024, the soft limit becomes 2,040 if the hard one allows it. Nothing is reserved, and the
// raised limit stays for the whole process.
bool RawTcpPeers::make_room_for(std::size_t count) {
  std::error_code error;
  std::size_t open_now = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
    ++open_now;
  // Where /proc cannot tell, a generous guess of what the test process holds already.
  constexpr std::size_t kGuessedOpen = 256;
  const std::size_t wanted = (error || open_now == 0 ? kGuessedOpen : open_now) + count;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return true;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = static_cast<rlim_t>(wanted);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
#endif

bool RawTcpPeers::open(std::uint16_t port) {
  tcp::socket socket(impl_->io);
  boost::system::error_code error;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
  if (error) return false;
  // Only successful connects are stored, so a failed one uses up no index.
  impl_->sockets.push_back(std::move(socket));
  return true;
}

std::size_t RawTcpPeers::size() const { return impl_->sockets.size(); }

bool RawTcpPeers::send(std::size_t peer, std::string_view bytes) {
  boost::system::error_code error;
  // An index out of range throws from `at` rather than returning false.
  asio::write(impl_->sockets.at(peer), asio::buffer(bytes.data(), bytes.size()), error);
  return !error;
}

bool RawTcpPeers::closed_within(std::size_t peer, std::chrono::milliseconds limit) {
  auto& socket = impl_->sockets.at(peer);
  // Set once for all reads, so a server that keeps dripping bytes cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<char, 4096> scratch;
  for (;;) {
    bool done = false;
    boost::system::error_code result;
    socket.async_read_some(asio::buffer(scratch), [&](boost::system::error_code error, std::size_t) {
      result = error;
      done = true;
    });
    impl_->io.restart();
    while (!done && std::chrono::steady_clock::now() < deadline) impl_->io.run_one_until(deadline);
    if (!done) {
      // The pending read refers to `scratch`, `done` and `result` on this stack. Cancelling makes
      // it complete, and its handler must run before they go; the connection itself stays open.
      socket.cancel();
      impl_->io.restart();
      while (!done) impl_->io.run_one();
      return false;
    }
    if (result) return true;  // end of stream or reset
  }
}

}  // namespace tevra::testing
