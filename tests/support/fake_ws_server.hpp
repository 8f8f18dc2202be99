#pragma once
// A loopback WSS server for tests: it takes connections in one of several behaviours (accept,
// accept and never read, accept and never answer, refuse the handshake, stall before TLS),
// records every frame each client sends, and on the test's word sends text, closes with or
// without a code, goes silent with the connection open, or drops the connection without a
// close. Its certificate is made at test time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tevra::testing {

struct WsFrameRecord {
  enum class Kind { text, binary, ping, pong, close };
  Kind kind = Kind::binary;
  std::string data;                   // payload (close: the reason)
  std::optional<std::uint16_t> code;  // close frames: the status code, none when absent
};

class FakeWsServer {
 public:
  enum class Mode {
    accept,       // handshake, then read and record every frame (pings get pongs)
    accept_mute,  // handshake, then never read: no pongs, no answer to a close
    accept_deaf,  // handshake, then read without answering anything: only the bytes are counted
    refuse,       // answer the upgrade with 403
    stall,        // take the TCP connection and never start TLS
  };
  struct Options {
    Mode mode = Mode::accept;
    // The server presents a certificate from an authority that `ca_pem()` is not.
    bool untrusted_certificate = false;
    // False: frames are recorded without their payload (long benchmarks).
    bool keep_payloads = true;
    // The certificate comes from `ca_pem()` but names another host than this machine.
    bool certificate_for_another_host = false;
  };

  FakeWsServer();
  explicit FakeWsServer(Options options);
  ~FakeWsServer();
  FakeWsServer(const FakeWsServer&) = delete;
  FakeWsServer& operator=(const FakeWsServer&) = delete;

  // "wss://127.0.0.1:<port>", no trailing slash.
  std::string base_url() const;
  const std::string& ca_pem() const;
  // For connections taken from now on.
  void set_mode(Mode mode);

  // Connections taken so far (TCP accepted), in order.
  std::size_t connection_count() const;
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The handshake's request target (path and query) of connection `index`, empty before it.
  std::string target(std::size_t index) const;
  std::vector<WsFrameRecord> frames(std::size_t index) const;
  bool wait_for_frames(std::size_t index, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Bytes of WebSocket data received on connection `index` (accept_deaf only): waits until at
  // least `count` have arrived.
  bool wait_for_bytes(std::size_t index, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Whether connection `index` has ended (closed by either side or failed).
  bool wait_ended(std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Sends one text message on connection `index` (messages go out in the order asked).
  void send_text(std::size_t index, std::string text);
  void send_binary(std::size_t index, std::string bytes);
  // Sends one final, unmasked frame with this opcode and payload (shorter than 64 KiB) as bytes,
  // past Beast's writer: frames a server may not send (a text frame that is not UTF-8, a
  // reserved opcode) reach the client as they are. Then, when `hang_up`, closes the TCP
  // connection without ending TLS.
  void send_raw_frame(std::size_t index, std::uint8_t opcode, std::string payload, bool hang_up = false);
  // Starts the closing handshake with this code (none: a close frame without payload).
  void close(std::size_t index, std::optional<std::uint16_t> code, std::string reason = {});
  // Closes the TCP connection without a close frame.
  void drop(std::size_t index);
  // Ends its sending half of the TCP connection (a FIN, no close frame, no TLS end) and goes on
  // reading and recording what comes.
  void hang_up_sending(std::size_t index);
  // The peer goes silent on connection `index`: from the return on it reads nothing (no frame
  // recorded, no pong), writes nothing, and keeps the TCP connection open until `drop`.
  void silence(std::size_t index);
  // Sends a close frame with this code and reason followed, when given, by a text frame (which
  // a peer may not send after a close), then, when `hang_up`, closes the TCP connection without
  // ending TLS: neither the client's close nor its TLS teardown is answered.
  void close_and_misbehave(std::size_t index, std::uint16_t code, std::string reason,
                           std::optional<std::string> trailing_text, bool hang_up);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tevra::testing
