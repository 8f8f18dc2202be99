#include "simulation/paste.hpp"
#include "vocabulary/debug_text.hpp"

#include <algorithm>
#include <array>
#include <expected>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/logs.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/keyboard.hpp"
#include "simulation/paste_target.hpp"
#include "vocabulary/console.hpp"

namespace tevra::simulation {
namespace {

using namespace std::chrono_literals;
using platform::desktop::Key;
using platform::desktop::kNoWindow;
namespace vk = platform::desktop::vk;

constexpr auto kEnterHold = 40ms;
// A text of line breaks alone is typed as Enter presses up to this many (130 ms each, while the
// target lane, and every action queued on it, waits); a longer one goes through the clipboard
// like any other text.
constexpr std::size_t kMostTypedLineBreaks = 10;
constexpr auto kEnterAfter = 90ms;
constexpr auto kDialogHoldLimit = 3000ms;
constexpr auto kDialogPoll = 150ms;
constexpr auto kWordHungLimit = 1500ms;
constexpr auto kWordHungPoll = 100ms;
constexpr auto kWordPasteSpacing = 800ms;
constexpr auto kPasteMessageLimit = 2000ms;

// Window classes of the browsers whose pages read the clipboard in a process of their own.
constexpr std::array<std::string_view, 3> kPageProcessClasses = {"Chrome_WidgetWin_1", "Chrome_RenderWidgetHostHWND",
                                                                  "MozillaWindowClass"};

bool reads_in_page_process(const InsertionContext& cx, platform::desktop::WindowHandle window) {
  for (auto w : {window, cx.desktop.related_window(window, platform::desktop::Related::Root)}) {
    const std::string cls = window_class_of(cx, w);
    if (std::find(kPageProcessClasses.begin(), kPageProcessClasses.end(), cls) != kPageProcessClasses.end()) return true;
  }
  return false;
}

const Key kControl = Key::virtual_key(vk::kControl);
const Key kV = Key::character(U'v');

std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string windows_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

using Simulator = std::unique_ptr<platform::desktop::KeySimulator>;

std::string_view refusal_log_text(PasteRefusal why) {
  switch (why) {
    case PasteRefusal::keys_held: return "touches de modification tenues";
    case PasteRefusal::target_elevated: return "application au premier plan lancée en administrateur";
    case PasteRefusal::session_locked: return "session verrouillée ou déconnectée";
    case PasteRefusal::input_refused: return "saisie refusée par le système";
  }
  return "saisie refusée par le système";
}

std::optional<PasteRefusal> refused(PasteRefusal why) {
  core::append_debug_log(fmt::format("[COPY-PASTE] rien envoyé : {}", refusal_log_text(why)));
  return why;
}

// A simulator, once the session has an input desktop again. One piece waits for a locked session,
// within its limit; the pieces behind it, while it stays away, are handed back at once.
std::expected<Simulator, PasteRefusal> await_simulator(const InsertionContext& cx) {
  auto sim = cx.desktop.keyboard().simulator();
  if (sim) {
    cx.state.session_away = false;
    return std::move(*sim);
  }
  if (!cx.state.session_away.load()) {
    core::append_debug_log(fmt::format("[COPY-PASTE] session verrouillée ou déconnectée — collage en attente (max {} ms)",
                                       kSessionReturnLimit.count()));
    const auto deadline = cx.clock.now() + kSessionReturnLimit;
    while (cx.clock.now() < deadline) {
      cx.pause(kSessionPoll);
      if (auto back = cx.desktop.keyboard().simulator()) {
        core::append_debug_log("[COPY-PASTE] session revenue — collage repris");
        return std::move(*back);
      }
    }
    cx.state.session_away = true;
  }
  return std::unexpected(PasteRefusal::session_locked);
}

// The refusal for the window in front and the physician's keys: a target run as administrator,
// or modifiers still held once their limit has passed.
std::optional<PasteRefusal> target_refusal(const InsertionContext& cx, const platform::desktop::KeySimulator& sim) {
  const auto fg = cx.desktop.foreground_window();
  if (fg != kNoWindow && cx.desktop.runs_above_own_integrity(cx.desktop.window_process_id(fg)))
    return PasteRefusal::target_elevated;
  if (sim.held_by_others() == 0) return std::nullopt;
  core::append_debug_log(fmt::format("[COPY-PASTE] touches de modification tenues — envoi retenu (max {} ms)",
                                     kHeldKeysLimit.count()));
  const auto deadline = cx.clock.now() + kHeldKeysLimit;
  while (sim.held_by_others() != 0) {
    if (cx.clock.now() >= deadline) return PasteRefusal::keys_held;
    cx.pause(kHeldKeysPoll);
  }
  return std::nullopt;
}

// Why a key or a text the simulator was given did not go in.
PasteRefusal send_failure(const InsertionContext& cx, const platform::desktop::KeySimulator& sim) {
  if (sim.held_by_others() != 0) return PasteRefusal::keys_held;
  if (!cx.desktop.keyboard().simulator()) return PasteRefusal::session_locked;
  return PasteRefusal::input_refused;
}

// A simulator clear to send into the window in front, or why there is none.
std::expected<Simulator, PasteRefusal> ready_simulator(const InsertionContext& cx) {
  auto sim = await_simulator(cx);
  if (!sim) return sim;
  if (auto why = target_refusal(cx, **sim)) return std::unexpected(*why);
  return sim;
}

std::optional<PasteRefusal> type_instead(const InsertionContext& cx, std::string_view text) {
  auto sim = ready_simulator(cx);
  if (!sim) return refused(sim.error());
  if (!(*sim)->type_text(text)) return refused(send_failure(cx, **sim));
  return std::nullopt;
}

// Control down, V, Control up, with the waits given. A key that does not go in ends the chord:
// what was pressed is released, and the refusal says why.
std::optional<PasteRefusal> send_chord(const InsertionContext& cx, platform::desktop::KeySimulator& sim,
                                       const PasteDelays& delays, bool click_v) {
  if (!sim.press(kControl)) return refused(send_failure(cx, sim));
  cx.pause(delays.ctrl_to_key);
  Result<void> v = click_v ? sim.click(kV) : sim.press(kV);
  if (v && !click_v) {
    cx.pause(delays.key_gap);
    v = sim.release(kV);
  }
  std::optional<PasteRefusal> why;
  if (!v) {
    why = send_failure(cx, sim);
    if (!click_v) (void)sim.release(kV);
  }
  cx.pause(delays.key_gap);
  if (!sim.release(kControl) && !why) why = send_failure(cx, sim);
  if (why) return refused(*why);
  return std::nullopt;
}

}  // namespace

std::optional<PasteRefusal> clear_to_send(const InsertionContext& cx) {
  auto sim = ready_simulator(cx);
  if (!sim) return sim.error();
  return std::nullopt;
}

std::string_view paste_target_name(PasteTarget target) {
  switch (target) {
    case PasteTarget::WordLegacy: return "WordLegacy";
    case PasteTarget::WordModern: return "WordModern";
    case PasteTarget::Generic: return "Generic";
  }
  return "Generic";
}

PasteDelays base_paste_delays(PasteTarget target) {
  switch (target) {
    case PasteTarget::WordLegacy: return {90ms, 110ms, 55ms, 130ms};
    case PasteTarget::WordModern: return {24ms, 26ms, 16ms, 24ms};
    case PasteTarget::Generic: return {30ms, 40ms, 25ms, 60ms};
  }
  return {30ms, 40ms, 25ms, 60ms};
}

std::chrono::milliseconds processor_allowance(unsigned processors) {
  if (processors == 0 || processors >= 9) return 0ms;
  return processors < 5 ? 35ms : 18ms;
}

PasteTarget detect_paste_target(const InsertionContext& cx) {
  auto fg = cx.desktop.foreground_window();
  if (fg == kNoWindow) return PasteTarget::Generic;
  std::string cls = window_class_of(cx, fg);
  if (cls.empty()) return PasteTarget::Generic;
  if (cls.contains(kWordFrameClass)) return PasteTarget::WordLegacy;
  if (cls.contains(kWordDocumentClass) || cls.contains(kWordPaneClass)) return PasteTarget::WordModern;
  return PasteTarget::Generic;
}

PasteDelays paste_delays_for(const InsertionContext& cx, PasteTarget target) {
  const auto a = processor_allowance(cx.desktop.processor_count());
  const auto p = std::chrono::milliseconds(std::min(cx.state.paste_penalty_ms.load(), kPastePenaltyCapMs));
  PasteDelays d = base_paste_delays(target);
  d.pre += a + p;
  d.ctrl_to_key += a / 2 + p / 2;
  d.key_gap += a / 3 + p / 3;
  d.post += a + p;
  return d;
}

bool send_wm_paste(const InsertionContext& cx) {
  auto fg = cx.desktop.foreground_window();
  if (fg == kNoWindow) return false;
  std::string cls = window_class_of(cx, fg);
  if (cls.empty()) return false;
  if (!cls.contains(kWordDocumentClass) && !cls.contains(kWordPaneClass)) return false;
  // Word answers a paste in well under a second. Word answering this late had taken the message
  // and is still pasting (the paste goes on); a keystroke on top would paste the text twice.
  auto answered = cx.desktop.send_message(fg, platform::desktop::msg::kPaste, 0, 0, kPasteMessageLimit);
  if (!answered) {
    core::append_debug_log(core::single_log_line(fmt::format(
        "[COPY-PASTE] WM_PASTE sans réponse de Word en {} ms ({})", kPasteMessageLimit.count(), answered.error())));
  }
  return true;
}

bool wait_word_responsive(const InsertionContext& cx) {
  const auto deadline = cx.clock.now() + kWordHungLimit;
  for (;;) {
    if (cx.clock.now() >= deadline) {
      core::append_debug_log("[PASTE] Word occupé (fenêtre non réactive) — collage envoyé malgré tout");
      return false;
    }
    auto fg = cx.desktop.foreground_window();
    if (fg == kNoWindow || !cx.desktop.is_hung(fg)) return true;
    cx.pause(kWordHungPoll);
  }
}

void space_word_pastes(const InsertionContext& cx) {
  std::lock_guard lock(cx.state.word_paste_mutex);
  if (auto last = cx.state.last_word_paste_at) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(cx.clock.now() - *last);
    if (since < kWordPasteSpacing) cx.pause(kWordPasteSpacing - since);
  }
  cx.state.last_word_paste_at = cx.clock.now();
}

platform::desktop::WindowHandle paste_receiver(const InsertionContext& cx) {
  const auto focus = cx.desktop.focus_window();
  return focus != kNoWindow ? focus : cx.desktop.foreground_window();
}

bool paste_handled(const InsertionContext& cx, platform::desktop::WindowHandle window,
                   std::chrono::milliseconds limit) {
  if (window == kNoWindow || !cx.desktop.is_window(window)) return true;
  const auto deadline = cx.clock.now() + limit;
  for (int round = 0; round < kPasteHandledRoundTrips; ++round) {
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - cx.clock.now()), 1ms);
    if (!cx.desktop.send_message(window, platform::desktop::msg::kNull, 0, 0, left)) {
      // A window closed meanwhile has nothing left to paste.
      return !cx.desktop.is_window(window);
    }
  }
  return true;
}

bool wait_clipboard_free(const InsertionContext& cx) {
  const auto deadline = cx.clock.now() + kClipboardFreeLimit;
  while (cx.desktop.clipboard().held_by_another()) {
    if (cx.clock.now() >= deadline) return false;
    cx.pause(kClipboardFreePoll);
  }
  return true;
}

std::optional<ClipboardLoan> borrow_clipboard(const InsertionContext& cx) {
  platform::desktop::WindowHandle unhandled{};
  {
    std::lock_guard lock(cx.state.handoff_mutex);
    unhandled = cx.state.unhandled_paste;
  }
  if (unhandled != kNoWindow) {
    if (!paste_handled(cx, unhandled, kUnhandledRecheckLimit)) return std::nullopt;
    core::append_debug_log("[COPY-PASTE] collage en attente traité par la cible — presse-papiers repris");
    std::lock_guard lock(cx.state.handoff_mutex);
    cx.state.unhandled_paste = kNoWindow;
    auto loan = std::exchange(cx.state.unhandled_loan, ClipboardLoan{});
    // Still that paste's text: what to give back is what it had borrowed. Otherwise someone
    // copied meanwhile, and that is what the clipboard holds now.
    if (loan.placed != 0 && loan.placed == cx.desktop.clipboard().sequence_number()) return loan;
  }
  ClipboardLoan loan;
  if (!wait_clipboard_free(cx)) return loan;
  {
    std::lock_guard lock(cx.state.handoff_mutex);
    if (cx.state.given_back && cx.state.given_back->first == cx.desktop.clipboard().sequence_number()) {
      return cx.state.given_back->second;
    }
    cx.state.given_back.reset();
  }
  if (auto content = cx.desktop.clipboard().content()) {
    loan.kept = true;
    loan.content = std::move(*content);
  }
  return loan;
}

void return_clipboard(const InsertionContext& cx, ClipboardLoan loan, platform::desktop::WindowHandle window,
                      bool handled) {
  if (!handled) {
    core::append_debug_log(fmt::format(
        "[COPY-PASTE] collage non traité par la cible en {} ms — le presse-papiers lui est laissé, la suite est tapée",
        kPasteHandledLimit.count()));
    std::lock_guard lock(cx.state.handoff_mutex);
    cx.state.unhandled_paste = window;
    cx.state.unhandled_loan = std::move(loan);
    return;
  }
  if (window != kNoWindow && reads_in_page_process(cx, window)) cx.pause(kPageProcessReadGrace);
  (void)wait_clipboard_free(cx);
  auto& clipboard = cx.desktop.clipboard();
  if (loan.placed != 0 && clipboard.sequence_number() != loan.placed) {
    core::append_debug_log("[COPY-PASTE] presse-papiers changé par une autre application pendant le collage — laissé tel quel");
    return;
  }
  // The dictated text does not stay behind for every clipboard reader: the physician's content
  // comes back, or nothing.
  auto back = loan.kept ? clipboard.set_content(loan.content) : clipboard.clear();
  if (!back) {
    core::append_debug_log(core::single_log_line(
        fmt::format("[COPY-PASTE] presse-papiers non rendu après le collage : {}", back.error())));
    return;
  }
  std::lock_guard lock(cx.state.handoff_mutex);
  cx.state.given_back.emplace(clipboard.sequence_number(), std::move(loan));
}

std::optional<PasteRefusal> paste_via_clipboard(const InsertionContext& cx, std::string_view text) {
  const std::string normalized = normalize_line_breaks(text);
  if (normalized.empty()) return std::nullopt;

  if (normalized.size() <= kMostTypedLineBreaks &&
      std::all_of(normalized.begin(), normalized.end(), [](char c) { return c == '\n'; })) {
    auto sim = ready_simulator(cx);
    if (!sim) return refused(sim.error());
    const Key enter = Key::virtual_key(vk::kReturn);
    for (std::size_t i = 0; i < normalized.size(); ++i) {
      if (!(*sim)->press(enter)) return refused(send_failure(cx, **sim));
      cx.pause(kEnterHold);
      (void)(*sim)->release(enter);
      cx.pause(kEnterAfter);
    }
    return std::nullopt;
  }

  // A locked session takes nothing: the piece waits for it before it touches the clipboard.
  if (auto session = await_simulator(cx); !session) return refused(session.error());

  const std::string windows_form = windows_line_breaks(normalized);
  auto loan = borrow_clipboard(cx);
  if (!loan) {
    // Typed keys queue behind the paste still waiting in the target: they land after it, in order.
    core::append_debug_log("[COPY-PASTE] collage précédent toujours en attente dans la cible — texte tapé");
    return type_instead(cx, windows_form);
  }
  // Nothing was asked of a target: the clipboard goes back at once.
  const auto typed_instead = [&] {
    auto why = type_instead(cx, windows_form);
    return_clipboard(cx, std::move(*loan), kNoWindow, true);
    return why;
  };
  auto& clipboard = cx.desktop.clipboard();
  if (!clipboard.set_text(windows_form)) {
    // Refused: what the clipboard holds is still the physician's.
    return type_instead(cx, windows_form);
  }
  loan->placed = clipboard.sequence_number();
  // The clipboard is shared with every application: what we set is trusted only once read back.
  auto read_back = clipboard.text();
  std::optional<std::string> got;
  if (read_back) got = normalize_line_breaks(*read_back);
  if (!got || *got != normalize_line_breaks(windows_form)) {
    vocabulary::print_stdout_line(fmt::format("[PASTE] Clipboard verification failed (expected {}, got {}) → typing the text instead",
                           vocabulary::debug_quoted(windows_form), got ? vocabulary::debug_quoted(*got) : std::string("<rien>")));
    return typed_instead();
  }

  const PasteTarget first = detect_paste_target(cx);
  const PasteDelays delays = paste_delays_for(cx, first);
  cx.pause(delays.pre);

  if (ForegroundWindowInfo info = describe_foreground_window(cx); info.is_dialog) {
    // Class, title and texts belong to another application: one line whatever they hold.
    core::append_debug_log(core::single_log_line(fmt::format(
        "[COPY-PASTE] dialogue au premier plan (classe={} titre=\"{}\" exe=\"{}\"{}) — collage retenu {} ms",
        info.class_name, info.title, info.exe, dialog_motif_suffix(cx, info), kDialogHoldLimit.count())));
    const auto deadline = cx.clock.now() + kDialogHoldLimit;
    for (;;) {
      if (cx.clock.now() >= deadline) {
        core::append_debug_log("[COPY-PASTE] dialogue toujours ouvert — collage envoyé malgré tout");
        break;
      }
      cx.pause(kDialogPoll);
      if (!describe_foreground_window(cx).is_dialog) {
        core::append_debug_log("[COPY-PASTE] dialogue fermé — collage repris");
        break;
      }
    }
  }

  const PasteTarget second = detect_paste_target(cx);
  vocabulary::print_stdout_line(fmt::format("[PASTE] target={} strategy=auto", paste_target_name(second)));
  if (second != PasteTarget::Generic) {
    if (!wait_word_responsive(cx)) {
      // A paste message to a window that has not read its messages for a while is dropped unread
      // when the sender stops waiting, and Control+V would paste whatever the clipboard holds
      // when Word wakes. Typed keys wait in Word's queue and land, in order, once it reads again.
      core::append_debug_log("[COPY-PASTE] Word ne répond toujours pas — texte tapé au lieu du collage");
      return typed_instead();
    }
    space_word_pastes(cx);
  }
  core::append_debug_log(fmt::format("[COPY-PASTE] paste_target={} (prêt, strategy=auto)", paste_target_name(second)));

  // A target that cannot open the clipboard when it handles the paste pastes nothing.
  if (!wait_clipboard_free(cx)) {
    core::append_debug_log("[COPY-PASTE] presse-papiers tenu par une autre application — texte tapé au lieu du collage");
    return typed_instead();
  }

  // The window in front now, and the physician's keys, decide whether anything is sent: a paste
  // message or keys to a program run as administrator are dropped while reported sent.
  auto sim = ready_simulator(cx);
  if (!sim) {
    return_clipboard(cx, std::move(*loan), kNoWindow, true);
    return refused(sim.error());
  }

  const auto receiver = paste_receiver(cx);
  if (second != PasteTarget::Generic && send_wm_paste(cx)) {
    vocabulary::print_stdout_line("[PASTE] strategy=WM_PASTE");
    core::append_debug_log("[COPY-PASTE] paste_strategy=WM_PASTE");
    cx.pause(delays.post);
    return_clipboard(cx, std::move(*loan), receiver, paste_handled(cx, receiver, kPasteHandledLimit));
    return std::nullopt;
  }

  // An edit field shows whether it took the paste; another kind of window cannot be read.
  const auto field_before = cx.desktop.edit_field_text(receiver);
  vocabulary::print_stdout_line("[PASTE] strategy=CTRL_V_FALLBACK");
  core::append_debug_log("[COPY-PASTE] paste_strategy=CTRL_V");
  auto why = send_chord(cx, **sim, delays, false);
  sim->reset();
  cx.pause(delays.post);
  const bool handled = paste_handled(cx, receiver, kPasteHandledLimit);
  if (!why && handled && field_before) {
    if (auto after = cx.desktop.edit_field_text(receiver); after && *after == *field_before) {
      // It could not read the clipboard when its turn came (another application held it).
      core::append_debug_log("[COPY-PASTE] le champ n'a pas pris le collage — texte tapé");
      why = type_instead(cx, windows_form);
    }
  }
  return_clipboard(cx, std::move(*loan), receiver, handled);
  return why;
}

bool send_paste_chord(const InsertionContext& cx) {
  auto sim = ready_simulator(cx);
  if (!sim) {
    (void)refused(sim.error());
    return false;
  }
  const PasteDelays delays = paste_delays_for(cx, detect_paste_target(cx));
  cx.pause(delays.pre);
  // The physician may have pressed a shortcut during the wait.
  if (auto why = target_refusal(cx, **sim)) {
    (void)refused(*why);
    return false;
  }
  const bool sent = !send_chord(cx, **sim, delays, true);
  cx.pause(delays.post);
  return sent;
}

}  // namespace tevra::simulation
