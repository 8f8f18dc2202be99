#pragma once
// The desktop's clipboard, shared with every application. Two ways in:
// - a session (open, empty, set or read formats, close), as the system offers it: one thread of
//   one application holds it at a time, and opening fails while another does;
// - the accessor (set_text, text, clear): one call each, which retries briefly while another
//   application holds the clipboard.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vocabulary/result.hpp"

namespace tevra::platform::desktop {

enum class ClipboardFormat : std::uint32_t {};
// Unicode text (system value). Text crosses this interface as UTF-8.
inline constexpr ClipboardFormat kUnicodeTextFormat{13};
// The registered format of HTML fragments.
inline constexpr std::string_view kHtmlFormatName = "HTML Format";

// An open clipboard. Closing it (dropping the session) publishes what was set.
class ClipboardSession {
 public:
  virtual ~ClipboardSession() = default;
  // Removes every format and makes this session the clipboard's owner; needed before setting.
  virtual Result<void> empty() = 0;
  virtual Result<void> set_text(std::string_view utf8) = 0;
  // Bytes as the format defines them ("HTML Format": UTF-8 with its header).
  virtual Result<void> set_data(ClipboardFormat format, std::string bytes) = 0;
  virtual bool has_format(ClipboardFormat format) const = 0;
  virtual Result<std::string> text() const = 0;
  virtual Result<std::string> data(ClipboardFormat format) const = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // One attempt; fails while another thread or application holds the clipboard.
  virtual Result<std::unique_ptr<ClipboardSession>> open() = 0;
  // The same name always gives the same format; names are compared without regard to case.
  virtual Result<ClipboardFormat> register_format(std::string_view name) = 0;

  // The accessor: a session each, opened with a few retries, after which it fails with the
  // reason the last open gave.
  Result<void> set_text(std::string_view utf8);
  Result<std::string> text();
  Result<void> clear();

 protected:
  // How many opens the accessor tries, and how long it waits between two.
  virtual int open_attempts() const = 0;
  virtual void pause_between_opens() = 0;

 private:
  Result<std::unique_ptr<ClipboardSession>> open_with_retries();
};

}  // namespace tevra::platform::desktop
