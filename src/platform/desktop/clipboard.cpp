// The clipboard's accessor, the same over every system's sessions.
#include "platform/desktop/clipboard.hpp"

namespace tevra::platform::desktop {

Result<std::unique_ptr<ClipboardSession>> Clipboard::open_with_retries() {
  auto session = open();
  // The first open is already made, so with open_attempts() at 3 there are at most three opens and
  // two pauses, with no pause after the last failure; at 1 or less there is still one open.
  for (int attempt = 1; !session && attempt < open_attempts(); ++attempt) {
    pause_between_opens();
    session = open();
  }
  return session;
}

Result<void> Clipboard::set_text(std::string_view utf8) {
  auto session = open_with_retries();
  if (!session) return std::unexpected(session.error());
  if (auto emptied = (*session)->empty(); !emptied) return emptied;
  // The session is a local, dropped as this returns: that closes the clipboard and publishes the
  // text.
  return (*session)->set_text(utf8);
}

Result<std::string> Clipboard::text() {
  auto session = open_with_retries();
  if (!session) return std::unexpected(session.error());
  return (*session)->text();
}

Result<ClipboardContent> Clipboard::content() {
  auto session = open_with_retries();
  if (!session) return std::unexpected(session.error());
  return (*session)->content();
}

Result<void> Clipboard::set_content(const ClipboardContent& content) {
  auto session = open_with_retries();
  if (!session) return std::unexpected(session.error());
  // A failure to empty ends the call here, before any format is put back.
  if (auto emptied = (*session)->empty(); !emptied) return emptied;
  return (*session)->set_content(content);
}

Result<void> Clipboard::clear() {
  auto session = open_with_retries();
  if (!session) return std::unexpected(session.error());
  // The emptying is the whole change; dropping the session on return publishes it.
  return (*session)->empty();
}

}  // namespace tevra::platform::desktop
