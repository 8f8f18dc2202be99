#pragma once
// The tasks that serve one connection of the transcription socket, started by the opening in
// this order: replay, keep-alive, stall watchdog, reader. Each carries its connection's
// generation and ends by itself once that connection is no longer the current one.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/task_fwd.hpp"
#include "types/transcription_types.hpp"

namespace tevra::net {
class WsReader;
}
namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

using AppHandle = platform::shell::AppHandle;
using types::AppState;
using types::Instant;
// The instant of the last frame received on one connection (any kind, pings and pongs too).
using LastFrameAt = std::shared_ptr<runtime::Locked<Instant>>;

inline constexpr std::chrono::seconds kKeepalivePeriod{15};
inline constexpr std::chrono::seconds kSilenceLimit{45};
inline constexpr std::chrono::seconds kWatchdogPeriod{5};
inline constexpr std::chrono::seconds kStallLimit{90};
// Pings are bounded like audio sends.
inline constexpr std::chrono::seconds kPingLimit{5};

runtime::Task<void> ws_keepalive_task(AppHandle app, std::shared_ptr<AppState> state, LastFrameAt last_frame_at,
                                      std::uint64_t generation);
runtime::Task<void> ws_stall_watchdog_task(AppHandle app, std::shared_ptr<AppState> state, std::uint64_t generation);

struct ReaderSetup {
  std::uint64_t generation = 0;
  std::string language;
  bool dictation_external = false;
  std::vector<types::VocalCommandAttributes> vocal_commands;
  LastFrameAt last_frame_at;
};
runtime::Task<void> ws_reader_task(AppHandle app, std::shared_ptr<AppState> state,
                                   std::unique_ptr<net::WsReader> reader, ReaderSetup setup);

// Where an external-dictation session's voice commands and final texts go (the routing of
// final text and the server voice commands). The reader awaits each hand-off before it reads
// the next frame. Managed as an application state by whoever provides the routing; without it
// the reader forwards nothing further for those frames.
struct ReaderRoutes {
  virtual ~ReaderRoutes() = default;
  virtual runtime::Task<void> command(AppHandle app, std::string command_id, std::string frame,
                                      const ReaderSetup& setup) = 0;
  // A text frame of no other kind; the route collects its transcript texts.
  virtual runtime::Task<void> final_text(AppHandle app, std::string frame, const ReaderSetup& setup) = 0;
  // The connection's reader ends: what its routing holds back is delivered now.
  virtual runtime::Task<void> connection_ended(AppHandle app, const ReaderSetup& setup) = 0;
  // The recording stopped: what the current routing holds back is delivered; returns at once.
  virtual void recording_stopped() = 0;
};

// True for exactly one caller per connection: the one that tells the front end that connection
// `generation` ended. The reader, the keep-alive and the watchdog may each see the end (a write
// limit shuts the socket under the reader while the keep-alive finds the writer gone); the front
// end reconnects on each "ws-closed", so it gets one.
bool claim_link_end(AppState& state, std::uint64_t generation);

// Whether `writer` is the sending half installed by the opening of `generation`.
bool writer_of(const std::optional<std::shared_ptr<net::WsWriter>>& writer, std::uint64_t generation);

}  // namespace tevra::transcription
