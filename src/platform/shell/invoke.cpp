/*
 * Carries the reply of one command from the code that handles it to whoever waits for it.
 * make_reply_channel gives a Responder and a ReplyHandle the same ReplySlot, whose mutex guards
 * every access, so the two ends may live on different threads. The first delivery fixes the
 * outcome, and a Responder that ends unanswered delivers an error by the same path.
 */
#include "platform/shell/invoke.hpp"

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/shell/acl.hpp"

namespace tevra::platform::shell {

struct ReplySlot {
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::optional<InvokeReply> reply;
  bool dropped = false;
  int extra_replies = 0;

  // True when this was the first reply.
  bool deliver(InvokeReply value, bool is_drop) {
    {
      std::lock_guard lock(mutex);
      if (reply) {
        // A drop is not counted, since a Responder also drops after a normal reply: resolve,
        // resolve, then destruction leaves extra_replies at 1 and dropped false.
        if (!is_drop) ++extra_replies;
        return false;
      }
      reply = std::move(value);
      dropped = is_drop;
    }
    arrived.notify_all();
    return true;
  }
};

ReplyHandle::ReplyHandle(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}

bool ReplyHandle::ready() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->reply.has_value();
}

std::optional<InvokeReply> ReplyHandle::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(slot_->mutex);
  // The predicate is tested before sleeping, so a reply that came earlier returns at once; after a
  // timeout the result is empty.
  slot_->arrived.wait_for(lock, limit, [&] { return slot_->reply.has_value(); });
  return slot_->reply;
}

bool ReplyHandle::dropped() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->dropped;
}

int ReplyHandle::extra_replies() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->extra_replies;
}

Responder::Responder(std::string command, std::shared_ptr<ReplySlot> slot)
    : command_(std::move(command)), slot_(std::move(slot)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // Must precede the moves: the old request is answered under its own command name.
    drop();
    command_ = std::move(other.command_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

Responder::~Responder() { drop(); }

void Responder::drop() {
  // Empty after a move, so a moved-from Responder sends nothing.
  if (!slot_) return;
  // A request must never leave its page waiting: a handler that lost its reply channel
  // answers with an error, and the slot remembers that it was dropped.
  slot_->deliver(InvokeReply{InvokeError{"command " + command_ + " ended without a reply"}}, /*is_drop=*/true);
  slot_.reset();
}

void Responder::reply(InvokeReply value) {
  // The slot is kept after replying, so that later replies are counted.
  if (!slot_) return;
  slot_->deliver(std::move(value), /*is_drop=*/false);
}

void Responder::resolve(Json value) { reply(InvokeReply{std::move(value)}); }
void Responder::resolve_bytes(Bytes bytes) { reply(InvokeReply{std::move(bytes)}); }
void Responder::reject(std::string message) { reply(InvokeReply{InvokeError{std::move(message)}}); }

bool Responder::replied() const {
  if (!slot_) return true;
  std::lock_guard lock(slot_->mutex);
  return slot_->reply.has_value();
}

std::pair<Responder, ReplyHandle> make_reply_channel(std::string command) {
  auto slot = std::make_shared<ReplySlot>();
  return {Responder(std::move(command), slot), ReplyHandle(slot)};
}

std::optional<std::pair<std::string_view, std::string_view>> split_plugin_command(std::string_view name) {
  if (!name.starts_with(kPluginPrefix)) return std::nullopt;
  name.remove_prefix(kPluginPrefix.size());
  // Splits at the first bar: "a|b|c" after the prefix gives "a" and "b|c". Both parts view the
  // caller's text and may be empty.
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::pair{name.substr(0, bar), name.substr(bar + 1)};
}

}  // namespace tevra::platform::shell
