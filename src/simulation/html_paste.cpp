/*
 * Pastes an HTML fragment by putting a clipboard record and its tag-free text on the clipboard and
 * sending the paste chord. The clipboard is borrowed first, then written and closed, its sequence
 * number noted, the chord sent and the loan handed back. While an earlier paste is still pending
 * in its target, the plain text is typed instead.
 */
#include "simulation/html_paste.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/logs.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/keyboard.hpp"
#include "simulation/command_text.hpp"
#include "simulation/paste.hpp"
#include "simulation/text_insertion.hpp"
#include "types/text_helpers.hpp"

namespace tevra::simulation {
namespace {

using namespace std::chrono_literals;

constexpr auto kOpenRetryDelay = 15ms;
constexpr std::size_t kHexPreviewBytes = 400;
constexpr std::size_t kPreviewChars = 80;

// Ten digits replace each run of ten zeros, so the header keeps its length and the offsets stay
// right.
constexpr std::string_view kHeaderTemplate =
    "Version:0.9\r\nStartHTML:0000000000\r\nEndHTML:0000000000\r\nStartFragment:0000000000\r\nEndFragment:0000000000\r\n";
constexpr std::string_view kPrefix = "<html>\r\n<head><meta charset=\"utf-8\"></head>\r\n<body>\r\n<!--StartFragment-->";
constexpr std::string_view kSuffix = "<!--EndFragment-->\r\n</body>\r\n</html>";
// The offsets come from the header file's constants, not from these strings: editing a string
// alone must stop the build.
static_assert(kHeaderTemplate.size() == kHtmlHeaderBytes);
static_assert(kHtmlHeaderBytes + kPrefix.size() == kHtmlFragmentStart);
static_assert(kSuffix.size() == kHtmlSuffixBytes);

void log(std::string_view line) { core::append_debug_log(line); }

}  // namespace

// An 8-byte fragment gives StartHTML 105, StartFragment 178, EndFragment 186 and EndHTML 222; the
// record has 223 bytes, since EndHTML leaves out the final zero.
std::string html_clipboard_record(std::string_view fragment) {
  const std::size_t g = fragment.size();
  std::string header(kHeaderTemplate);
  const std::array<std::pair<std::string_view, std::size_t>, 4> fields = {{
      {"StartHTML:", kHtmlHeaderBytes},
      {"EndHTML:", kHtmlFragmentStart + g + kHtmlSuffixBytes},
      {"StartFragment:", kHtmlFragmentStart},
      {"EndFragment:", kHtmlFragmentStart + g},
  }};
  for (const auto& [name, value] : fields) {
    // Searching with the name ties each value to its own field, whatever the order of the array.
    const std::string zeros = std::string(name) + "0000000000";
    header.replace(header.find(zeros), zeros.size(), fmt::format("{}{:010}", name, value));
  }
  std::string record = header;
  record += kPrefix;
  record += fragment;
  record += kSuffix;
  record.push_back('\0');
  return record;
}

// A tag leaves no separator behind, so words split only by a tag come out joined. Testing single
// bytes works because UTF-8 never uses an angle bracket's byte inside a longer character.
std::string html_plain_text(std::string_view fragment) {
  std::string out;
  bool in_tag = false;
  for (char c : fragment) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  return out;
}

void copy_paste_html(const InsertionContext& cx, std::string_view html) {
  // The fragment is the front end's: whatever it holds, it stays on one line of the log.
  log(core::single_log_line(fmt::format("[COPY-PASTE-HTML] copy_paste_html called, len={}, preview=\"{}\"",
                                        html.size(), detail::head(html, kPreviewChars))));
  const std::string plain = html_plain_text(html);
  const std::string record = html_clipboard_record(html);

  auto loan = borrow_clipboard(cx);
  if (!loan) {
    // The formatting cannot be typed; the words can, behind the paste the target has not taken.
    log("[COPY-PASTE-HTML] collage précédent toujours en attente dans la cible — texte brut tapé");
    if (auto sim = cx.desktop.keyboard().simulator()) (void)(*sim)->type_text(plain);
    return;
  }
  auto& clipboard = cx.desktop.clipboard();
  auto session = clipboard.open();
  // The first try had no wait; up to 19 more follow, 15 ms apart. With the pause after the last
  // one, a locked clipboard costs 300 ms.
  for (int attempt = 1; !session && attempt < kHtmlOpenAttempts; ++attempt) {
    cx.pause(kOpenRetryDelay);
    session = clipboard.open();
  }
  if (!session) {
    cx.pause(kOpenRetryDelay);  // the wait after the last failed attempt
    log("[COPY-PASTE-HTML] OpenClipboard a échoué (verrouillé)");
    return;  // nothing was changed: nothing to give back
  }
  {
    auto& open = **session;
    (void)open.empty();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
    auto hex = types::hex_preview(std::span<const std::uint8_t>(bytes, record.size()), kHexPreviewBytes);
    log(fmt::format("[COPY-PASTE-HTML] buffer hex (first 400 bytes): {}", fmt::join(hex, " ")));
    auto format = clipboard.register_format(platform::desktop::kHtmlFormatName);
    const std::uint32_t format_number = format ? static_cast<std::uint32_t>(*format) : 0;
    log(fmt::format("[COPY-PASTE-HTML] RegisterClipboardFormatA returned: {}", format_number));
    if (format_number == 0) {
      log("[COPY-PASTE-HTML] RegisterClipboardFormatA returned 0 (failed)");
    } else {
      // A failure here does not end the paste: the plain text is still set below, in the same
      // session.
      const bool stored = open.set_data(*format, record).has_value();
      log(fmt::format("[COPY-PASTE-HTML] SetClipboardData returned: {} (0=fail, non-zero=success)", stored ? 1 : 0));
      if (stored) {
        log(fmt::format("[COPY-PASTE-HTML] CF_HTML set via Win32, buffer_len={}", record.size()));
      } else {
        log("[COPY-PASTE-HTML] SetClipboardData(CF_HTML) a échoué");
      }
    }
    (void)open.set_text(plain);
  }
  session->reset();  // closes the clipboard: both formats are published together
  // return_clipboard compares this number with the current one and leaves the clipboard alone if
  // someone copied in between.
  loan->placed = clipboard.sequence_number();

  const auto receiver = paste_receiver(cx);
  if (!wait_clipboard_free(cx)) log("[COPY-PASTE-HTML] presse-papiers tenu par une autre application — collage envoyé malgré tout");
  if (!send_paste_chord(cx)) {
    // Without a window to wait for, the loan goes back at once.
    return_clipboard(cx, std::move(*loan), platform::desktop::kNoWindow, true);
    return;
  }
  // paste_handled runs first, as an argument. If it gives false, the loan is parked in the shared
  // state and the clipboard keeps this record for the late paste.
  return_clipboard(cx, std::move(*loan), receiver, paste_handled(cx, receiver, kPasteHandledLimit));
  goto_first_placeholder(cx, plain);
}

}  // namespace tevra::simulation
