#pragma once
// The desktop's clipboard, shared with every application. Two ways in:
// - a session (open, empty, set or read formats, close), as the system offers it: one thread of
//   one application holds it at a time, and opening fails while another does;
// - the accessor (set_text, text, clear): one call each, which retries briefly while another
//   application holds the clipboard.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocabulary/result.hpp"

namespace tevra::platform::desktop {

enum class ClipboardFormat : std::uint32_t {};
// Unicode text (system value). Text crosses this interface as UTF-8.
inline constexpr ClipboardFormat kUnicodeTextFormat{13};
// The registered format of HTML fragments.
inline constexpr std::string_view kHtmlFormatName = "HTML Format";
// Device-independent bitmap (system value): an image as its bytes.
inline constexpr ClipboardFormat kDibFormat{8};

// The registered formats that ask the clipboard's monitors (the clipboard history, its cloud sync,
// remote-desktop redirection, clipboard tools) to leave a content alone. Every session of this
// program that empties the clipboard puts them beside its data: dictated text is patient data and
// stays on this computer.
inline constexpr std::string_view kExcludeFromMonitorsFormatName = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kHistoryAllowedFormatName = "CanIncludeInClipboardHistory";  // a DWORD, 0: no
inline constexpr std::string_view kCloudAllowedFormatName = "CanUploadToCloudClipboard";      // a DWORD, 0: no
inline constexpr std::array<std::string_view, 3> kMonitorMarkerFormatNames = {
    kExcludeFromMonitorsFormatName, kHistoryAllowedFormatName, kCloudAllowedFormatName};

// What the clipboard held, format by format as its owner stored the bytes, to be put back.
// Formats that are not bytes (bitmaps and metafiles as system objects, which the system also
// offers as bytes where it can) are left out, and so are the markers above.
struct ClipboardContent {
  std::vector<std::pair<ClipboardFormat, std::string>> formats;
  bool empty() const { return formats.empty(); }
  bool operator==(const ClipboardContent&) const = default;
};
// A content larger than this is not kept (an image of a few screens): the clipboard is left empty
// after it was borrowed instead of holding a copy of it in memory.
inline constexpr std::size_t kClipboardContentLimit = 64u << 20;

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
  // Every format held, as stored; fails when the whole is larger than kClipboardContentLimit.
  virtual Result<ClipboardContent> content() const = 0;
  // Puts each format back, byte for byte; needs the clipboard emptied by this session.
  virtual Result<void> set_content(const ClipboardContent& content) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // One attempt; fails while another thread or application holds the clipboard.
  virtual Result<std::unique_ptr<ClipboardSession>> open() = 0;
  // The same name always gives the same format; names are compared without regard to case.
  virtual Result<ClipboardFormat> register_format(std::string_view name) = 0;
  // Another application has the clipboard open now (an application reading it, a clipboard agent
  // copying each change): a paste asked of a target meanwhile finds nothing to paste.
  virtual bool held_by_another() const = 0;
  // Changes at each change of the clipboard's content, by anyone.
  virtual std::uint32_t sequence_number() const = 0;

  // The accessor: a session each, opened with a few retries, after which it fails with the
  // reason the last open gave.
  Result<void> set_text(std::string_view utf8);
  Result<std::string> text();
  Result<void> clear();
  Result<ClipboardContent> content();
  // Empties the clipboard and puts the content back (an empty content leaves it empty).
  Result<void> set_content(const ClipboardContent& content);

 protected:
  // How many opens the accessor tries, and how long it waits between two.
  virtual int open_attempts() const = 0;
  virtual void pause_between_opens() = 0;

 private:
  Result<std::unique_ptr<ClipboardSession>> open_with_retries();
};

}  // namespace tevra::platform::desktop
