#pragma once
// What text insertion works with: the desktop (windows, clipboard, keyboard), the UI Automation
// service, the clock that every pause is taken on, the application's paste state and the registry
// that the target lane's worker and the Word calls are started through.
//
// The pauses of insertion are part of its behaviour (they give the other application time to
// react), so they are real waits; taking them on the injected clock lets tests step through them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/uia/automation.hpp"
#include "platform/word/word.hpp"
#include "runtime/clock.hpp"
#include "runtime/thread_registry.hpp"

namespace tevra::simulation {

// The text and start instant of the last dictated piece (see copy_paste_text).
struct LastPasteRecord {
  std::string text;
  std::optional<runtime::Clock::steady_time> at;  // unset: 10 s before its first use
};

// The window, its page and the fields (name and automation id, by index) of the last form scan:
// a fill writes there and nowhere else.
struct FormScanRecord {
  platform::desktop::WindowHandle window{};
  // The window's title when it was scanned: a browser showing another page (another patient's
  // form, with the same fields) in the same window has another title.
  std::string title;
  std::vector<std::pair<std::string, std::string>> fields;
};

// What the clipboard held before a paste borrowed it: given back once the target has handled the
// paste. Not kept (too large, unreadable): the clipboard is left empty instead.
struct ClipboardLoan {
  bool kept = false;
  platform::desktop::ClipboardContent content;
  // The clipboard's sequence number once the paste's own data was on it (0: not known): a
  // clipboard that changed since holds what someone copied meanwhile, which stays.
  std::uint32_t placed = 0;
};

// What every paste of one application shares; a managed state of the application.
struct PasteState {
  // Serialises copy_paste_text and copy_paste_text_raw, waits included.
  std::mutex paste_lock;
  // Milliseconds added to every paste wait after pastes were seen to fail.
  std::atomic<std::uint64_t> paste_penalty_ms{0};
  // A piece already waited for a locked session to come back, in vain: the pieces behind it are
  // handed back at once until a keyboard simulator can be made again.
  std::atomic<bool> session_away{false};
  // The last paste into Word, to keep two of them apart.
  std::mutex word_paste_mutex;
  std::optional<runtime::Clock::steady_time> last_word_paste_at;
  // The key of the last dialog whose texts were logged.
  std::mutex dialog_key_mutex;
  std::string last_dialog_key;
  std::mutex last_paste_mutex;
  LastPasteRecord last_paste;
  std::mutex form_scan_mutex;
  std::optional<FormScanRecord> last_form_scan;
  // The text the front end last put on the clipboard for its own paste (see trigger_paste).
  std::mutex front_end_copy_mutex;
  std::optional<std::string> front_end_copy;
  // The window that was asked to paste and has not been seen to handle it: its paste is still in
  // its queue and reads the clipboard when its turn comes, so the clipboard stays as it is (later
  // pieces are typed behind it) until it has; with what the paste borrowed, to give back then.
  std::mutex handoff_mutex;
  platform::desktop::WindowHandle unhandled_paste{};
  ClipboardLoan unhandled_loan;
  // The last content given back, and the clipboard's sequence number once it was: while the
  // clipboard has not changed since, the next paste borrows it without reading every format again
  // (an owner that renders its formats on demand, a spreadsheet's copy, renders them once).
  std::optional<std::pair<std::uint32_t, ClipboardLoan>> given_back;
  // Word call threads not yet ended (see word_nav.hpp).
  std::atomic<std::size_t> word_calls_in_word{0};
};

struct InsertionContext {
  platform::desktop::Desktop& desktop;
  platform::uia::AutomationSource& automation;
  runtime::Clock& clock;
  PasteState& state;
  platform::word::Automation& word;
  runtime::ThreadRegistry& threads;
  // Owns what the references above name, where the context may be used by a thread that outlives
  // their owner (the target lane's, and the Word calls it starts); nothing otherwise.
  std::shared_ptr<const void> keep_alive;

  void pause(std::chrono::milliseconds length) const { clock.block_for(length); }
};


}  // namespace tevra::simulation
