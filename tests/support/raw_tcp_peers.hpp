#pragma once
// Bare TCP connections to a loopback port, for peers that open a socket and never complete a
// WebSocket handshake: silent ones, ones that drip bytes, and many of them at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tevra::testing {

class RawTcpPeers {
 public:
  RawTcpPeers();
  ~RawTcpPeers();
  RawTcpPeers(const RawTcpPeers&) = delete;
  RawTcpPeers& operator=(const RawTcpPeers&) = delete;

  // Lets this process hold `count` more descriptors than it holds now, raising the soft limit
  // up to the hard one (many systems start at 1,024); false when the hard limit is too low.
  static bool make_room_for(std::size_t count);

  // Opens one more connection to 127.0.0.1:`port`; false when the connect failed.
  bool open(std::uint16_t port);
  std::size_t size() const;
  bool send(std::size_t peer, std::string_view bytes);
  // Whether the server closed connection `peer` within `limit` of real time; what it sent
  // before closing (an HTTP error answer) is skipped.
  bool closed_within(std::size_t peer, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tevra::testing
