/*
 * Carries JSON requests to a browser extension over a loopback WebSocket and brings each reply
 * back to the coroutine that asked. Setup publishes the bridge and the field memory as managed
 * state, then a listener task spawns one task per accepted connection. A request copies the
 * registered connection's sender, parks a channel in pending_replies under its number and queues
 * its text for the writer task; the reader loop that receives the matching reply fills that
 * channel. Connection and request numbers come from one counter, and the locks on
 * current_connection and pending_replies are not held together.
 */
#include "transfer/bridge.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "platform/env.hpp"
#include "vocabulary/console.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time_limit.hpp"
#include "transfer/field_memory.hpp"
#include "types/json/record.hpp"

namespace tevra::transfer {
namespace {

void log_line(const std::string& line) { vocabulary::print_stderr_line(line); }

bool is_origin_byte(unsigned char c) { return c == 0x09 || (c >= 0x20 && c <= 0x7E); }

// The request number a reply answers: a JSON non-negative integer (not 1.0, 1e0 or -1).
std::optional<std::uint64_t> reply_number(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find("replyTo");
  if (it == reply.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // nlohmann's parser stores 7 as unsigned and -1 as signed, so this branch turns -1 away yet
  // accepts a signed zero such as -0.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Erasing a number that route_reply has already removed does nothing, so a reply racing the time
// limit needs no special case.
runtime::Task<void> forget_request(const std::shared_ptr<EhrBridge>& bridge, std::uint64_t id) {
  auto pending = co_await bridge->pending_replies.lock();
  pending->erase(id);
}

// Counts the values of a JSON text without building them, and stops past `limit`.
class ValueCounter final : public nlohmann::json_sax<Json> {
 public:
  explicit ValueCounter(std::size_t limit) : limit_(limit) {}
  bool over() const { return count_ > limit_; }

  bool null() override { return counted(); }
  bool boolean(bool) override { return counted(); }
  bool number_integer(number_integer_t) override { return counted(); }
  bool number_unsigned(number_unsigned_t) override { return counted(); }
  bool number_float(number_float_t, const string_t&) override { return counted(); }
  bool string(string_t&) override { return counted(); }
  bool binary(binary_t&) override { return counted(); }
  bool start_object(std::size_t) override { return counted(); }
  // Keys are free because the member's value is counted: {"a":1,"b":[2]} costs 4, for the object,
  // 1, the array and 2.
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return counted(); }
  bool end_array() override { return true; }
  // Ends the parse without throwing. The count stays at what was read, which leaves malformed text
  // for the real parse in route_reply to reject.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Returning false stops sax_parse. With a limit of 3 the fourth value raises the count to 4,
  // parsing ends there and over() is true.
  bool counted() { return ++count_ <= limit_; }
  std::size_t limit_;
  std::size_t count_ = 0;
};

// Whether parsing `text` stays within the bridge's budget of values.
bool within_value_budget(const std::string& text, std::size_t limit) {
  ValueCounter counter(limit);
  (void)Json::sax_parse(text, &counter);
  // The result of sax_parse is false both for malformed text and for too many values, so only the
  // count can answer here.
  return !counter.over();
}

// Hands a reply to the request waiting for it; anything else is ignored.
runtime::Task<void> route_reply(const std::shared_ptr<EhrBridge>& bridge, const std::string& text) {
  // Counted before from_text builds anything, so a text over the budget never becomes a tree of
  // values.
  if (!within_value_budget(text, bridge->settings.max_message_values)) co_return;
  auto parsed = types::json::from_text<Json>(text);
  if (!parsed) co_return;
  const auto number = reply_number(*parsed);
  if (!number) co_return;
  auto pending = co_await bridge->pending_replies.lock();
  const auto it = pending->find(*number);
  if (it == pending->end()) co_return;
  // The slot is moved out because erase destroys the map entry. With the entry gone, a second
  // reply carrying the same number finds nothing and is ignored.
  auto slot = std::move(it->second);
  pending->erase(it);
  // Dropped when the requester has already given up.
  slot->send(std::move(*parsed));
}

// Holds the queue itself and not a Sender, so the writer does not count among the senders whose
// disappearance ends it.
runtime::Task<void> ehr_bridge_writer(std::shared_ptr<OutgoingQueue> queue, net::WsServerConnection connection) {
  for (;;) {
    auto message = co_await queue->next();
    if (!message) break;
    auto sent = co_await connection.write_text(std::move(*message));
    if (!sent) break;
  }
  // Later requests on this connection fail at once instead of waiting for their time limit.
  queue->close();
}


// The application data folder: the roaming application-data folder joined with the identifier.
Result<std::filesystem::path> app_data_folder(const platform::shell::AppHandle& app) {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::unexpected(std::string("le dossier des données d'application est inconnu"));
  return *roaming / app.info().identifier;
}

}  // namespace

std::optional<net::WsRefusal> check_extension_origin(const net::WsUpgradeRequest& request,
                                                     const std::vector<std::string>& allowed_ids) {
  const auto origin = net::find_header(request.headers, "origin");
  const auto admitted = [&] {
    if (!origin || origin->empty()) return false;
    for (unsigned char c : *origin) {
      if (!is_origin_byte(c)) return false;
    }
    // The prefix is 19 bytes long, so an origin of exactly 19 bytes is refused here, even if the
    // allowed list held an empty identifier.
    if (origin->size() <= kExtensionOriginPrefix.size() || !origin->starts_with(kExtensionOriginPrefix)) return false;
    // Any other extension, or a local process sending a made-up origin, would receive the report's contents.
    const auto id = origin->substr(kExtensionOriginPrefix.size());
    for (const auto& allowed : allowed_ids) {
      if (id == allowed) return true;
    }
    return false;
  }();
  if (admitted) return std::nullopt;
  return net::WsRefusal{403, std::string(kOriginRefusedBody)};
}

// ---- Outgoing queue ----

OutgoingQueue::Sender::Sender(std::shared_ptr<OutgoingQueue> queue) : queue_(std::move(queue)) {
  // Senders are counted apart from the shared_ptr's own count, because the writer and the
  // connection task hold the queue too without sending.
  if (queue_) ++queue_->senders_;
}
OutgoingQueue::Sender::Sender(const Sender& other) : queue_(other.queue_) {
  if (queue_) ++queue_->senders_;
}
OutgoingQueue::Sender& OutgoingQueue::Sender::operator=(const Sender& other) {
  if (this != &other) {
    // The copy adds its share to the source queue's count; the move assignment then gives up this
    // sender's old share and takes over the new one.
    Sender copy(other);
    *this = std::move(copy);
  }
  return *this;
}
OutgoingQueue::Sender& OutgoingQueue::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    release();
    // The move leaves the other sender's pointer null, so its destructor releases nothing and the
    // count passes over unchanged.
    queue_ = std::move(other.queue_);
  }
  return *this;
}
OutgoingQueue::Sender::~Sender() { release(); }

void OutgoingQueue::Sender::release() {
  if (!queue_) return;
  // The last sender gone: the writer sends what is left, then ends.
  if (--queue_->senders_ == 0) queue_->channel_.close();
  queue_.reset();
}

bool OutgoingQueue::Sender::send(std::string text) const { return queue_ && queue_->channel_.send(std::move(text)); }

runtime::Task<std::optional<std::string>> OutgoingQueue::next() {
  auto message = co_await channel_.receive();
  // Tested after the wait because stop() may be called while this is suspended. Closing the
  // channel alone would still let the writer send what was queued.
  if (stopped_) co_return std::nullopt;
  co_return message;
}

// ---- Requests ----

runtime::Task<Result<Json>> ehr_bridge_request(std::shared_ptr<EhrBridge> bridge, Json message,
                                               runtime::Clock::duration limit) {
  std::optional<OutgoingQueue::Sender> sender;
  {
    // The lock is held only to copy the sender. That copy keeps this connection's queue open for
    // the request even if a newer connection replaces the registered one.
    auto slot = co_await bridge->current_connection.lock();
    if (!slot->has_value()) co_return std::unexpected(std::string(kNotConnectedText));
    sender.emplace((*slot)->sender);
  }
  const std::uint64_t id = bridge->next_id.fetch_add(1);
  // An "id" already there keeps its place; otherwise it comes after the caller's members.
  message["id"] = id;

  auto reply = std::make_shared<runtime::Channel<Json>>();
  {
    // The slot is registered before the message is queued; otherwise a quick reply would find no
    // entry and route_reply would drop it.
    auto pending = co_await bridge->pending_replies.lock();
    (*pending)[id] = reply;
  }
  // The replace handler matters because the default one throws on ill-formed UTF-8, which the
  // caller's strings may contain.
  if (!sender->send(message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))) {
    co_await forget_request(bridge, id);
    co_return std::unexpected(std::string(kConnectionLostText));
  }
  auto waited = co_await runtime::with_time_limit(bridge->clock, limit, reply->receive());
  // Released as soon as the wait is over, since a copy held here can keep the writer of a replaced
  // connection running.
  sender.reset();
  // Both the time limit's result and the channel's own are checked. The entry is then removed, or
  // an unanswered number would stay in the map.
  if (!waited || !*waited) {
    co_await forget_request(bridge, id);
    co_return std::unexpected(std::string(kNoReplyText));
  }
  Json value = std::move(**waited);
  // route_reply delivers only objects, so find is valid. An "error" that is not a string is no
  // failure and reaches the caller within the reply.
  if (const auto error = value.find("error"); error != value.end() && error->is_string()) {
    co_return std::unexpected(error->get<std::string>());
  }
  co_return value;
}

runtime::Task<bool> ehr_bridge_is_connected(std::shared_ptr<EhrBridge> bridge) {
  auto slot = co_await bridge->current_connection.lock();
  co_return slot->has_value();
}

// ---- Connections ----

runtime::Task<void> ehr_bridge_connection(std::shared_ptr<EhrBridge> bridge, net::WsServerConnection connection) {
  // The rule owns a copy of the allowed list, so it does not depend on the bridge's lifetime.
  net::WsAdmission admit = [allowed = bridge->settings.allowed_extension_ids](const net::WsUpgradeRequest& request) {
    return check_extension_origin(request, allowed);
  };
  auto opened = co_await connection.handshake(std::move(admit));
  if (!opened) {
    log_line(fmt::format("[EHR-BRIDGE] connexion fermée : {}", opened.error()));
    co_return;
  }

  auto queue = std::make_shared<OutgoingQueue>();
  // Identifies this connection at clean-up. Since requests draw from the same counter, their
  // numbers may have gaps.
  const std::uint64_t number = bridge->next_id.fetch_add(1);
  {
    OutgoingQueue::Sender sender(queue);
    auto slot = co_await bridge->current_connection.lock();
    // The previous connection's sender goes: its writer ends once the requests holding a copy are done.
    *slot = EhrBridge::Registered{number, std::move(sender)};
  }
  // Writing runs in its own task so that a slow send does not hold up the reading of replies.
  // Requests queued before it starts wait in the channel.
  bridge->runtime.spawn(ehr_bridge_writer(queue, connection));

  std::optional<std::string> read_error;
  for (;;) {
    auto message = co_await connection.read();
    if (!message) {
      read_error = std::move(message.error());
      break;
    }
    // An end without an error leaves read_error empty, so nothing is logged for it.
    if (!message->has_value()) break;
    // Binary messages are skipped. Awaiting here routes one connection's replies in the order they
    // arrive.
    if ((*message)->text) co_await route_reply(bridge, (*message)->data);
  }

  // Waiting requests are left to their own time limits.
  queue->stop();
  connection.shutdown();
  {
    auto slot = co_await bridge->current_connection.lock();
    // A newer connection may have registered meanwhile: if number 5 was replaced by 8, the
    // clean-up of 5 must leave 8 in place.
    if (slot->has_value() && (*slot)->number == number) slot->reset();
  }
  if (read_error) log_line(fmt::format("[EHR-BRIDGE] connexion fermée : {}", *read_error));
}

runtime::Task<void> ehr_bridge_listener(std::shared_ptr<EhrBridge> bridge, EhrBridgeAccept accept, std::uint16_t port) {
  std::size_t failures = 0;
  for (;;) {
    auto accepted = co_await accept();
    if (accepted) {
      failures = 0;
      // Spawned rather than awaited, so a slow handshake does not delay the next accept.
      bridge->runtime.spawn(ehr_bridge_connection(bridge, std::move(*accepted)));
      continue;
    }
    // The failures that reach here pass (a descriptor or a buffer comes free, the aborted
    // connection is gone); giving up would shut the extension out until the program restarts.
    log_line(fmt::format("[EHR-BRIDGE] écoute impossible sur 127.0.0.1:{} : {}", port, accepted.error()));
    // The count is raised before use, so the first failure asks for pause 1. Pauses run 100, 200,
    // 400 ms and so on, reaching the 5000 ms cap at the seventh failure in a row.
    co_await bridge->clock.sleep_for(runtime::retry_delay(kBridgeAcceptRetries, ++failures));
  }
}

Result<std::uint16_t> start_ehr_bridge_listener(std::shared_ptr<EhrBridge> bridge) {
  auto listener = net::WsListener::bind_loopback(bridge->runtime.io_context(), bridge->clock, bridge->settings.port,
                                                 bridge->settings.server);
  if (!listener) {
    log_line(fmt::format("[EHR-BRIDGE] écoute impossible sur 127.0.0.1:{} : {}", bridge->settings.port, listener.error()));
    return std::unexpected(std::move(listener.error()));
  }
  // Read back from the listener because a configured port of 0 lets the system choose one.
  const auto port = listener->port();
  bridge->bound_port = port;
  // std::function needs a copyable callable, so the listener is shared; the lambda keeps it alive
  // as long as the listener task runs.
  auto shared = std::make_shared<net::WsListener>(std::move(*listener));
  EhrBridgeAccept accept = [shared] { return shared->accept(); };
  bridge->runtime.spawn(ehr_bridge_listener(bridge, std::move(accept), port));
  return port;
}

void ehr_bridge_setup(const platform::shell::AppHandle& app) {
  const auto configured = app.try_state<EhrBridgeSettings>();
  auto bridge = std::make_shared<EhrBridge>(app::runtime_of(app), app::clock_of(app),
                                            configured ? *configured : EhrBridgeSettings{});
  // Managed before the listener starts, so the commands and the connections work on the same
  // bridge.
  app.manage(bridge);

  std::filesystem::path file{std::string(kFieldMappingFileName)};
  if (auto folder = app_data_folder(app)) {
    file = field_mapping_file(*folder);
  } else {
    // Later reads and writes resolve the bare name against the current folder.
    log_line(fmt::format("[EHR-BRIDGE] dossier de données introuvable : {}", folder.error()));
  }
  // Plain new builds the returned object in place, whereas make_shared would have to move it, and
  // a class holding a mutex is not movable by default.
  app.manage(std::shared_ptr<FieldMappingMemory>(new FieldMappingMemory(load_field_mapping_memory(file))));

  (void)start_ehr_bridge_listener(std::move(bridge));
}

}  // namespace tevra::transfer
