#pragma once
// The command bridge between a page and the back end: one request per call of a named command,
// and exactly one reply for it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vocabulary/json.hpp"

namespace tevra::platform::shell {

using Bytes = std::vector<std::uint8_t>;

// What the page sent: one JSON value (normally an object of arguments) or raw bytes.
using InvokeBody = std::variant<Json, Bytes>;

// The one reply of a call: a JSON body, a raw-bytes body, or an error text (sent to the page as a
// JSON string).
struct InvokeError {
  std::string message;
  bool operator==(const InvokeError&) const = default;
};
using InvokeReply = std::variant<Json, Bytes, InvokeError>;

struct ReplySlot;

// The page side of a call: waits for the reply and tells how the request ended.
class ReplyHandle {
 public:
  explicit ReplyHandle(std::shared_ptr<ReplySlot> slot);

  bool ready() const;
  // The reply, once it has arrived within `limit`.
  std::optional<InvokeReply> wait_for(std::chrono::milliseconds limit) const;
  // True when the responder was destroyed without replying (the shell then sent an error reply
  // so that the page does not wait forever).
  bool dropped() const;
  // Replies attempted after the first one; they were ignored.
  int extra_replies() const;

 private:
  std::shared_ptr<ReplySlot> slot_;
};

// The reply channel of one request. Move-only; the first reply is delivered, later ones are
// ignored and counted. Destroying it without a reply sends an error reply and marks the request
// as dropped.
class Responder {
 public:
  Responder(std::string command, std::shared_ptr<ReplySlot> slot);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void reply(InvokeReply reply);
  void resolve(Json value);
  void resolve_bytes(Bytes bytes);
  void reject(std::string message);
  bool replied() const;

 private:
  void drop();
  std::string command_;
  std::shared_ptr<ReplySlot> slot_;
};

// A new reply channel and the handle that observes it.
std::pair<Responder, ReplyHandle> make_reply_channel(std::string command);

// "plugin:<name>|<command>" split into its two parts; nothing for any other name.
std::optional<std::pair<std::string_view, std::string_view>> split_plugin_command(std::string_view name);

}  // namespace tevra::platform::shell
