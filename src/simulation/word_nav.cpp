#include "simulation/word_nav.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/logs.hpp"
#include "core/thread.hpp"
#include "runtime/cancel.hpp"
#include "simulation/insertion.hpp"

namespace tevra::simulation {
namespace {

using platform::word::Object;
using platform::word::ObjectRef;
using platform::word::Variant;

using namespace platform::word::values;
// What the search text is set back to after a search.
constexpr std::string_view kFindTextReset = "[]";

// Never reaches anyone: the caller that would read it has stopped waiting.
constexpr std::string_view kAbandonedText = "appel Word abandonné";

std::string_view font_member(WordFontStyle style) {
  switch (style) {
    case WordFontStyle::Bold: return "Bold";
    case WordFontStyle::Italic: return "Italic";
    case WordFontStyle::Underline: return "Underline";
  }
  return "Bold";
}

// Where a call stands between its worker and its caller.
enum class Phase : int { Running, Abandoned, Committing };

// Word's calls as a worker makes them. Once its caller has given up waiting, the worker makes no
// further call: a late toggle, say, would undo the keystroke the caller fell back to. (The call
// in flight when the wait ended is Word's to finish.) A worker about to make the one call that
// moves the user's selection claims it first: either the caller has not given up and waits for
// that call, or the worker leaves the selection alone.
class Calls {
 public:
  explicit Calls(std::atomic<Phase>& phase) : phase_(phase) {}

  bool abandoned() const { return phase_.load() == Phase::Abandoned; }
  bool commit() const {
    Phase expected = Phase::Running;
    return phase_.compare_exchange_strong(expected, Phase::Committing);
  }
  Result<Variant> get(Object& object, std::string_view member) const {
    if (abandoned()) return std::unexpected(std::string(kAbandonedText));
    return object.get_property(member);
  }
  Result<void> put(Object& object, std::string_view member, Variant value) const {
    if (abandoned()) return std::unexpected(std::string(kAbandonedText));
    return object.put_property(member, std::move(value));
  }
  Result<Variant> call(Object& object, std::string_view member, std::initializer_list<Variant> arguments = {}) const {
    if (abandoned()) return std::unexpected(std::string(kAbandonedText));
    return object.call_method(member, std::span<const Variant>(arguments.begin(), arguments.size()));
  }
  // An object member: its value converted to an object; either failure with the prefix.
  Result<ObjectRef> object(Object& owner, std::string_view member, std::string_view prefix) const {
    auto value = get(owner, member);
    if (!value) return std::unexpected(std::string(prefix) + value.error());
    auto object = platform::word::to_object(*value);
    if (!object) return std::unexpected(std::string(prefix) + object.error());
    return object;
  }

 private:
  std::atomic<Phase>& phase_;
};

// The common prologue: Word in front, the thread prepared, the running instance.
Result<ObjectRef> word_application(const WordEnv& env, const Calls& calls) {
  if (!is_word_foreground(env.desktop)) return std::unexpected(std::string(kNotWordText));
  env.word.prepare_thread();
  if (calls.abandoned()) return std::unexpected(std::string(kAbandonedText));
  ObjectRef application = env.word.running_application();
  if (!application) return std::unexpected(std::string(kNoWordText));
  return application;
}

// The prologue and the application's selection.
Result<ObjectRef> word_selection(const WordEnv& env, const Calls& calls) {
  auto application = word_application(env, calls);
  if (!application) return std::unexpected(application.error());
  return calls.object(**application, "Selection", "Selection : ");
}

Result<void> set_selection_font_property(const Calls& calls, Object& selection, std::string_view member, Variant value) {
  auto font = calls.object(selection, "Font", "Font : ");
  if (!font) return std::unexpected(font.error());
  return calls.put(**font, member, std::move(value));
}

void reset_find_options(const Calls& calls, Object& find) {
  (void)calls.put(find, "Text", std::string(kFindTextReset));
  (void)calls.put(find, "MatchWildcards", false);
}

// The placeholder search of a selection or a range, and its clean-up: the selection or range is
// then the placeholder found.
Result<void> find_placeholder(const Calls& calls, Object& searched, bool forward, std::int32_t wrap) {
  auto find = calls.object(searched, "Find", "Find : ");
  if (!find) return std::unexpected(find.error());
  Object& f = **find;
  if (auto done = calls.put(f, "Text", std::string(kPlaceholderPattern)); !done) return done;
  if (auto done = calls.put(f, "MatchWildcards", true); !done) return done;
  if (auto done = calls.put(f, "Forward", forward); !done) return done;
  if (auto done = calls.put(f, "Wrap", wrap); !done) return done;
  auto found = calls.call(f, "Execute", {Variant(std::string(kPlaceholderPattern))});
  if (!found) return std::unexpected(found.error());
  reset_find_options(calls, f);
  if (platform::word::to_bool(*found).value_or(false)) return {};
  return std::unexpected(std::string(kNoPlaceholderText));
}

// What the caller and its worker share: the answer, the signal that the worker is done (with
// or without an answer) and the caller's giving up.
template <class T>
struct Exchange {
  std::mutex mutex;
  std::optional<T> answer;
  runtime::CancelSignal done;
  std::atomic<Phase> phase{Phase::Running};
};

// Runs `work` on a new thread and waits for its answer at most kWordCallLimit. A worker that
// cannot be started, that ends without answering or that answers too late gives the timeout
// value; a late answer is dropped.
// `committed_value`: what a caller answers when the worker had claimed its acting step and Word
// has not answered it within one more limit (the effect is Word's: the caller must not redo it).
template <class T, class Work>
T word_app_call_with_timeout(const WordEnv& env, Work work, T timeout_value, T committed_value) {
  // A Word that keeps earlier calls' threads is not asked again: each call would leave one more.
  if (env.calls_in_word && env.calls_in_word->load() >= kWordCallsInWordLimit) {
    core::append_debug_log(kWordHungLogLine);
    return timeout_value;
  }
  auto exchange = std::make_shared<Exchange<T>>();
  if (env.calls_in_word) env.calls_in_word->fetch_add(1);
  auto worker = env.threads.start("Word call", [exchange, work = std::move(work), env] {
    struct Done {
      Exchange<T>& exchange;
      std::atomic<std::size_t>* calls_in_word;
      ~Done() {
        if (calls_in_word) calls_in_word->fetch_sub(1);
        exchange.done.cancel();
      }
    } done{*exchange, env.calls_in_word};
    T answer = work(env, Calls(exchange->phase));  // every object is released here
    std::lock_guard lock(exchange->mutex);
    exchange->answer = std::move(answer);
  });
  if (!worker && env.calls_in_word) env.calls_in_word->fetch_sub(1);
  if (worker) {
    bool ended = env.clock.block_for(kWordCallLimit, exchange->done);
    Phase expected = Phase::Running;
    bool committed = false;
    // A worker already acting (moving the selection, toggling the font) is waited for (Word has
    // just been asked), so that its effect never lands after its caller went on.
    if (!ended && !exchange->phase.compare_exchange_strong(expected, Phase::Abandoned)) {
      committed = true;
      ended = env.clock.block_for(kWordCallLimit, exchange->done);
    }
    if (ended) {
      std::lock_guard lock(exchange->mutex);
      if (exchange->answer) return std::move(*exchange->answer);
    }
    if (committed) {
      // Word has the acting call and will carry it out when it answers: answering a timeout would
      // have the caller act a second time by keystrokes.
      core::append_debug_log(kWordLateLogLine);
      return committed_value;
    }
  }
  exchange->phase = Phase::Abandoned;
  core::append_debug_log(kWordTimeoutLogLine);
  return timeout_value;
}

Result<void> word_timeout() { return std::unexpected(std::string(kWordTimeoutText)); }

}  // namespace

WordEnv word_env_of(const InsertionContext& cx) {
  return WordEnv{cx.desktop, cx.word, cx.clock, cx.threads, cx.keep_alive, &cx.state.word_calls_in_word};
}

bool is_word_foreground(platform::desktop::Desktop& desktop) {
  const auto window = desktop.foreground_window();
  if (window == platform::desktop::kNoWindow) return false;
  const std::string class_name = desktop.class_name(window);
  if (class_name.empty()) return false;
  for (std::string_view fragment : kWordClassFragments) {
    if (class_name.find(fragment) != std::string::npos) return true;
  }
  return false;
}

bool word_caret_column_is_zero(const WordEnv& env) {
  return word_app_call_with_timeout(
      env,
      [](const WordEnv& env, const Calls& calls) {
        auto selection = word_selection(env, calls);
        if (!selection) return false;
        auto answer = calls.call(**selection, "Information", {Variant(kFirstCharacterColumnNumber)});
        if (!answer) return false;
        auto column = platform::word::to_int32(*answer);
        // Word counts columns from 1; 0 is taken as the line start too.
        return column && (*column == 0 || *column == 1);
      },
      false, false);
}

Result<void> word_toggle_font_style(const WordEnv& env, WordFontStyle style) {
  return word_app_call_with_timeout(
      env,
      [style](const WordEnv& env, const Calls& calls) -> Result<void> {
        auto selection = word_selection(env, calls);
        if (!selection) return std::unexpected(selection.error());
        auto font = calls.object(**selection, "Font", "Font : ");
        if (!font) return std::unexpected(font.error());
        // The toggle is claimed: a caller that gave up sends its keystroke, and the worker none.
        if (!calls.commit()) return std::unexpected(std::string(kAbandonedText));
        return calls.put(**font, font_member(style), kToggle);
      },
      word_timeout(), Result<void>{});
}

Result<void> word_reset_formatting(const WordEnv& env) {
  return word_app_call_with_timeout(
      env,
      [](const WordEnv& env, const Calls& calls) -> Result<void> {
        auto selection = word_selection(env, calls);
        if (!selection) return std::unexpected(selection.error());
        Object& s = **selection;
        if (!calls.commit()) return std::unexpected(std::string(kAbandonedText));
        if (auto cleared = calls.call(s, "ClearFormatting"); !cleared) return std::unexpected(cleared.error());
        if (auto done = set_selection_font_property(calls, s, "Bold", false); !done) return done;
        if (auto done = set_selection_font_property(calls, s, "Italic", false); !done) return done;
        if (auto done = set_selection_font_property(calls, s, "Underline", kUnderlineNone); !done) return done;
        return calls.put(s, "Style", kStyleNormal);
      },
      word_timeout(), Result<void>{});
}

Result<void> word_select_first_placeholder(const WordEnv& env) {
  return word_app_call_with_timeout(
      env,
      [](const WordEnv& env, const Calls& calls) -> Result<void> {
        // The search runs on a range of the whole document, never on the selection: the caret
        // stays where the paste left it until a placeholder is found, and then only that
        // placeholder is selected.
        auto application = word_application(env, calls);
        if (!application) return std::unexpected(application.error());
        auto document = calls.object(**application, "ActiveDocument", "ActiveDocument : ");
        if (!document) return std::unexpected(document.error());
        auto content = calls.object(**document, "Content", "Content : ");
        if (!content) return std::unexpected(content.error());
        if (auto found = find_placeholder(calls, **content, true, kFindStop); !found) return found;
        if (!calls.commit()) return std::unexpected(std::string(kAbandonedText));
        auto selected = calls.call(**content, "Select");
        if (!selected) return std::unexpected(selected.error());
        return {};
      },
      word_timeout(), Result<void>{});
}

Result<void> word_select_adjacent_placeholder(const WordEnv& env, bool forward) {
  return word_app_call_with_timeout(
      env,
      [forward](const WordEnv& env, const Calls& calls) -> Result<void> {
        auto selection = word_selection(env, calls);
        if (!selection) return std::unexpected(selection.error());
        const std::int32_t direction = forward ? kCollapseEnd : kCollapseStart;
        // The jump moves the selection from here on: claimed, so that a caller that gave up
        // jumps by keys alone and one that waits never jumps by keys as well.
        if (!calls.commit()) return std::unexpected(std::string(kAbandonedText));
        if (auto collapsed = calls.call(**selection, "Collapse", {Variant(direction)}); !collapsed) {
          return std::unexpected(collapsed.error());
        }
        return find_placeholder(calls, **selection, forward, kFindContinue);
      },
      word_timeout(), Result<void>{});
}

}  // namespace tevra::simulation
