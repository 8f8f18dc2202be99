#pragma once
// The transcription socket's life: the opening under a new generation, the close at the front
// end's request, the connected flag and the three markers written between the audio frames.
//
// Every wait on the service is bounded: the connection (kConnectLimit), the close of a writer
// that is replaced or closed (kCloseLimit; then it is dropped all the same), the markers
// (kSendLimit, like audio). The opening lock and the writer's lock are held across these waits,
// so an unbounded one would stop every later opening or send.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "runtime/task_fwd.hpp"
#include "types/transcription_records.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

using AppHandle = platform::shell::AppHandle;

inline constexpr std::chrono::seconds kConnectLimit{15};
inline constexpr std::chrono::seconds kCloseLimit{2};
inline constexpr std::chrono::seconds kSendLimit{5};
// How long the close marker stays set while an opening replaces the previous socket, so that
// the old connection's tasks see it.
inline constexpr std::chrono::milliseconds kCloseMarkerPause{50};

// Where the socket connects: the compiled-in address unless a test points it elsewhere.
struct SocketTarget {
  std::string base_url;                     // "wss://host[:port]/ws/transcribe"
  std::optional<std::string> extra_ca_pem;  // trusted beside the system roots
};
SocketTarget socket_target();

// Test seam: while it lives, openings connect to `target` (a loopback fake).
class ScopedSocketTarget {
 public:
  explicit ScopedSocketTarget(SocketTarget target);
  ~ScopedSocketTarget();
  ScopedSocketTarget(const ScopedSocketTarget&) = delete;
  ScopedSocketTarget& operator=(const ScopedSocketTarget&) = delete;

 private:
  std::optional<SocketTarget> previous_;
};

// The opening routine: the new generation, or the token failure's text, or
// "Erreur connexion WebSocket: {}". Emits "ws-opened" or "ws-closed" before it answers.
runtime::Task<Result<std::uint64_t>> open_transcription_socket(AppHandle app, types::BodyOpenWebSocket body);

// Command bodies.
runtime::Task<Result<Json>> open_websocket(AppHandle app, types::BodyOpenWebSocket body);
runtime::Task<Result<Json>> close_websocket(AppHandle app, std::optional<std::uint64_t> generation);
runtime::Task<Result<Json>> is_websocket_connected(AppHandle app);
runtime::Task<Result<Json>> send_correlation_id(AppHandle app, std::string correlation_id);
runtime::Task<Result<Json>> end_correlation_id(AppHandle app, std::string correlation_id);
runtime::Task<Result<Json>> send_ending_session(AppHandle app);

}  // namespace tevra::transcription
