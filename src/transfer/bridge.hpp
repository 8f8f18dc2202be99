#pragma once
// The loopback bridge to the companion browser extension: a WebSocket server on 127.0.0.1 that
// the extension connects to from the browser showing the health record. Requests (scan, fill,
// highlight) go to the connection that registered last, each with a request number "id"; the
// extension answers with "replyTo" set to it, on any connection still open.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "net/ws_server.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/retry.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::runtime {
class Runtime;
}
namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transfer {

inline constexpr std::uint16_t kBridgePort = 47823;
// The identifier under which the companion extension is published; the only one admitted unless
// the settings say otherwise.
inline constexpr std::string_view kCompanionExtensionId = "kpldjgbamhcbnmmokfclncpfbobiddmp";
inline constexpr std::string_view kExtensionOriginPrefix = "chrome-extension://";

inline constexpr std::string_view kNotConnectedText =
    "Extension navigateur non connectée : installez-la (voir tools/ehr-browser-extension) puis ouvrez le dossier "
    "patient dans le navigateur.";
inline constexpr std::string_view kConnectionLostText = "Connexion avec l'extension perdue.";
inline constexpr std::string_view kNoReplyText = "La page du dossier patient n'a pas répondu à temps.";
inline constexpr std::string_view kOriginRefusedBody = "origine refusée";

// The largest message an extension may send: a scan reply of a page with thousands of fields
// stays well below it.
inline constexpr std::size_t kBridgeMessageLimit = 4u * 1024 * 1024;
// The most JSON values (objects, arrays, members' values, elements) one message may hold. A parsed
// value takes several times its text ("[{},{},…]" about twenty), so the budget, not the text's
// length, bounds what parsing a message costs; a scan reply holds some fifteen per field.
inline constexpr std::size_t kBridgeMessageValueLimit = 100'000;
// After a failed accept (descriptors exhausted, buffers short, a connection aborted) the listener
// waits before it tries again, doubling the pause up to the longest; a success resets it.
inline constexpr std::chrono::milliseconds kBridgeAcceptRetryFirst{100};
inline constexpr std::chrono::milliseconds kBridgeAcceptRetryLongest{5'000};
inline constexpr runtime::RetrySchedule kBridgeAcceptRetries =
    runtime::retry_schedule(kBridgeAcceptRetryFirst, kBridgeAcceptRetryLongest);

// How the bridge listens and whom it admits. The program uses the defaults; a managed
// `EhrBridgeSettings` replaces them (tests pick a free port and their own extension).
struct EhrBridgeSettings {
  std::uint16_t port = kBridgePort;  // 0: a free port
  // Extensions allowed to connect: the Origin must be exactly "chrome-extension://" + one of them.
  std::vector<std::string> allowed_extension_ids{std::string(kCompanionExtensionId)};
  // A text message with more JSON values is ignored, as one that does not parse.
  std::size_t max_message_values = kBridgeMessageValueLimit;
  // The message size limit, the handshake time limit and the caps on connections.
  net::WsServerOptions server{.max_message_bytes = kBridgeMessageLimit};
};

// Nothing when the upgrade request's first Origin header is admitted: printable ASCII (tab
// allowed), "chrome-extension://" followed by at least one byte, and the whole origin equal to
// "chrome-extension://<id>" for one of `allowed_ids`. Otherwise the refusal: 403 "origine refusée".
std::optional<net::WsRefusal> check_extension_origin(const net::WsUpgradeRequest& request,
                                                     const std::vector<std::string>& allowed_ids);

// The outgoing messages of one connection. The queue ends for its writer once every sender is
// gone and it is empty; once the writer has ended, sending fails.
class OutgoingQueue {
 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<OutgoingQueue> queue);
    Sender(const Sender& other);
    Sender& operator=(const Sender& other);
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept;
    ~Sender();
    // False when the writer has ended.
    bool send(std::string text) const;

   private:
    void release();
    std::shared_ptr<OutgoingQueue> queue_;
  };

  // The next message for the writer; nothing once the queue has ended or was stopped.
  runtime::Task<std::optional<std::string>> next();
  // The writer has ended: later sends fail.
  void close() { channel_.close(); }
  // Discards what is queued and ends the queue for its writer.
  void stop() {
    stopped_ = true;
    channel_.close();
  }

 private:
  runtime::Channel<std::string> channel_;
  std::atomic<std::size_t> senders_{0};
  std::atomic<bool> stopped_{false};
};

// One-shot slot that a reply is handed over in.
using ReplySlot = std::shared_ptr<runtime::Channel<Json>>;

struct EhrBridge {
  EhrBridge(runtime::Runtime& runtime, runtime::Clock& clock, EhrBridgeSettings settings = {})
      : runtime(runtime), clock(clock), settings(std::move(settings)) {}

  runtime::Runtime& runtime;
  runtime::Clock& clock;
  const EhrBridgeSettings settings;

  struct Registered {
    std::uint64_t number = 0;
    OutgoingQueue::Sender sender;
  };
  runtime::Locked<std::optional<Registered>> current_connection;
  runtime::Locked<std::unordered_map<std::uint64_t, ReplySlot>> pending_replies;
  std::atomic<std::uint64_t> next_id{0};
  // The port the listener bound; 0 until it has.
  std::atomic<std::uint16_t> bound_port{0};
};

// Sends `message` (an object) with a fresh "id" to the registered extension and waits for its
// reply at most `limit`. The reply object ("replyTo" included), its "error" string as the failure,
// or one of kNotConnectedText, kConnectionLostText, kNoReplyText.
runtime::Task<Result<Json>> ehr_bridge_request(std::shared_ptr<EhrBridge> bridge, Json message,
                                               runtime::Clock::duration limit);

// Whether an extension connection is registered now.
runtime::Task<bool> ehr_bridge_is_connected(std::shared_ptr<EhrBridge> bridge);

// The life of one accepted connection: handshake with the origin rule, registration, the reader
// loop routing replies, and the clean-up.
runtime::Task<void> ehr_bridge_connection(std::shared_ptr<EhrBridge> bridge, net::WsServerConnection connection);

// Where the listener takes its connections from: the bound listener's `accept` in the program.
using EhrBridgeAccept = std::function<runtime::Task<Result<net::WsServerConnection>>()>;

// Accepts connections from `accept` one after another and starts `ehr_bridge_connection` for
// each. A failed accept is logged with `port` and tried again after a pause on the bridge's
// clock (kBridgeAcceptRetryFirst, doubling up to kBridgeAcceptRetryLongest, reset by a success):
// the loop ends only with the program.
runtime::Task<void> ehr_bridge_listener(std::shared_ptr<EhrBridge> bridge, EhrBridgeAccept accept, std::uint16_t port);

// Binds 127.0.0.1 on the settings' port and starts the listener task on the bridge's runtime;
// gives the port bound. A bind failure is logged and returned.
Result<std::uint16_t> start_ehr_bridge_listener(std::shared_ptr<EhrBridge> bridge);

// The set-up step: manages the bridge and the field-mapping memory (loaded from the application
// data folder), then starts the listener. Never fails.
void ehr_bridge_setup(const platform::shell::AppHandle& app);

}  // namespace tevra::transfer
