// The in-process Word: one document, its selection and its Find settings behind the late-bound
// objects the program uses. One lock guards the document; a call made while Word is unresponsive
// waits inside Word (on its own thread, holding nothing else) until Word answers again.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "vocabulary/utf8.hpp"
#include "platform/word/control.hpp"

namespace tevra::platform::word {
namespace {

using namespace values;

constexpr std::uint32_t kInvalidArgument = 0x80070057;
constexpr std::uint32_t kParameterNotOptional = 0x8002000F;

std::string invalid_argument() { return error_text("Paramètre incorrect.", kInvalidArgument); }
std::string missing_argument() { return error_text("Argument non facultatif.", kParameterNotOptional); }
std::string type_mismatch() { return error_text(kTypeMismatchText, kTypeMismatch); }

// Text of a value for the call record. Values are written in the form the caller passed them, so
// bold set as a boolean records "Font.Bold=true" and as an integer "Font.Bold=-1"; tests comparing
// records see the difference.
std::string shown(const Variant& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "";
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::int32_t>) return std::to_string(x);
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else return "<object>";
      },
      v.value);
}

// Line ends for column counting and HomeKey. The search does not use it, so a wildcard "*" runs
// across lines.
bool is_line_end(char32_t c) { return c == U'\r' || c == U'\n' || c == U'\v'; }

// Word's wildcard syntax, as far as the program uses it: "\x" a literal x, "?" any character,
// "*" the shortest run of any characters; every other character is itself.
struct Token {
  enum Kind { Literal, Any, Star } kind;
  char32_t c = 0;
};

// With wildcards, "\[*\]" becomes Literal "[", Star, Literal "]". A backslash that ends the
// pattern has nothing to escape and stays a literal backslash; without wildcards every character
// is a Literal, backslashes included.
std::vector<Token> parse_pattern(const std::u32string& pattern, bool wildcards) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (wildcards && c == U'\\' && i + 1 < pattern.size()) {
      tokens.push_back({Token::Literal, pattern[++i]});
    } else if (wildcards && c == U'?') {
      tokens.push_back({Token::Any});
    } else if (wildcards && c == U'*') {
      tokens.push_back({Token::Star});
    } else {
      tokens.push_back({Token::Literal, c});
    }
  }
  return tokens;
}

// The end of the shortest match of tokens[k..] at text[pos..], if any.
std::optional<std::size_t> match_at(const std::vector<Token>& tokens, std::size_t k, const std::u32string& text,
                                    std::size_t pos) {
  for (; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    if (t.kind == Token::Star) {
      // Tries the rest of the pattern at growing distances, so the first success is the shortest
      // run. In "a[b]c]", "\[*\]" matched from 1 fails on "b" at 2, then finds "]" at 3 and ends
      // at 4, never reaching the later bracket. The bound includes text.size() so that a final
      // Star can match nothing at the end of the text.
      for (std::size_t p = pos; p <= text.size(); ++p) {
        if (auto end = match_at(tokens, k + 1, text, p)) return end;
      }
      return std::nullopt;
    }
    if (pos >= text.size()) return std::nullopt;
    if (t.kind == Token::Literal && text[pos] != t.c) return std::nullopt;
    ++pos;
  }
  return pos;
}

struct State {
  mutable std::mutex mutex;
  // Notified when a call blocks or finishes, when an object is released and when the unresponsive
  // flag is set; each waiter rechecks its own condition.
  std::condition_variable changed;
  bool running = true;
  std::u32string text;
  // One entry per character of `text`, by the same index. Code that changes the text's length must
  // resize this too, since select and for_selection index it by text positions.
  std::vector<CharFormat> formats;
  Selection selection;
  // Recomputed by select alone, and changed directly by formatting put on an insertion point. Any
  // later select discards such a change.
  CharFormat insertion;
  FindSettings find;
  std::optional<Variant> information_override;
  // Keyed by the "Kind.Member" name that enter is given; the transparent comparison lets a
  // string_view be looked up without building a string.
  std::map<std::string, std::string, std::less<>> failures;
  std::map<std::string, std::function<void()>, std::less<>> hooks;
  bool unresponsive = false;
  WordControl::Busy busy = WordControl::Busy::no;
  bool gone = false;
  std::size_t blocked = 0;
  std::size_t in_progress = 0;  // calls between their start and their answer
  std::size_t live = 0;
  std::size_t prepared = 0;
  std::vector<CallRecord> calls;

  // Waits while Word is unresponsive, records the call and answers the injected failure of the
  // member, if any. The lock is held on return. The call counts as in progress until its
  // InProgress guard goes.
  std::optional<std::string> enter(std::unique_lock<std::mutex>& lock, std::string_view member, std::string record) {
    // Counted before any early return, so every path out of here, failures included, must be
    // paired with one InProgress in the caller.
    ++in_progress;
    if (unresponsive) {
      ++blocked;
      changed.notify_all();
      // The wait gives up the mutex, so tests can still use the control methods while calls are
      // blocked. The checks for a lost or busy Word come after it and see what changed in the
      // meantime.
      changed.wait(lock, [&] { return !unresponsive; });
      --blocked;
    }
    // Refused or lost calls never reach Word's document.
    if (gone) return error_text("L'objet invoqué s'est déconnecté de ses clients.", kDisconnected);
    if (busy == WordControl::Busy::past_limit) return error_text("L'appel a été rejeté par l'appelé.", kCallRejected);
    // Recorded before the injected failure is looked up, so a member made to fail still appears in
    // the calls, while a call refused as busy or disconnected does not. Busy::briefly needs no
    // branch here: such a call is recorded and answered like any other.
    calls.push_back(std::move(record));
    if (auto it = failures.find(member); it != failures.end()) return it->second;
    return std::nullopt;
  }

  // Keeps start <= end <= text.size(), which the indexing elsewhere relies on. The end is clamped
  // first, then the start to the end, so {5, 2} becomes {2, 2}. Typing takes the format of the
  // character before the start, or the default format at position 0.
  void select(Selection s) {
    s.end = std::min(s.end, text.size());
    s.start = std::min(s.start, s.end);
    selection = s;
    insertion = s.start > 0 ? formats[s.start - 1] : CharFormat{};
  }

  // Applies `f` to each selected character, or to the insertion format alone when nothing is
  // selected. Readers and writers of formatting both go through it, so they agree on what the
  // selection covers.
  template <class F>
  void for_selection(F&& f) {
    if (selection.start == selection.end) {
      f(insertion);
      return;
    }
    for (std::size_t i = selection.start; i < selection.end; ++i) f(formats[i]);
  }

  // Counts back from the selection's start to the previous line end. In "ab\rcd" with the start at
  // 4, it steps over "c", stops at "\r" and answers 2.
  std::int32_t column() const {
    std::size_t p = selection.start;
    std::int32_t column = 1;
    while (p > 0 && !is_line_end(text[p - 1])) {
      --p;
      ++column;
    }
    return column;
  }

  // Runs the search of the Find settings: from the selection, selecting a match; or, for the
  // Find of a range, within that range, which becomes the match (the selection stays).
  bool execute_find(Selection* range = nullptr) {
    const auto pattern = parse_pattern(utf8::decode(find.text), find.match_wildcards);
    // An empty pattern would match at every position, so it is answered as not found.
    if (pattern.empty()) return false;
    // Every match in the document, ordered by start and possibly overlapping: "aa" in "aaa" gives
    // {0, 2} and {1, 3}. Both directions choose from this one list.
    std::vector<Selection> matches;
    for (std::size_t p = 0; p < text.size(); ++p) {
      if (auto end = match_at(pattern, 0, text, p)) matches.push_back({p, *end});
    }
    if (range) {
      // The range keeps the positions it was made with, so it is cut to the present text, which
      // may have become shorter.
      const Selection within{std::min(range->start, text.size()), std::min(range->end, text.size())};
      std::optional<Selection> hit;  // forward: the first inside the range; backward: the last
      for (const auto& m : matches) {
        // A match must lie wholly inside the range. Searching "ab" within {1, 5} of "abcab" skips
        // {0, 2} and takes {3, 5}.
        if (m.start < within.start || m.end > within.end) continue;
        hit = m;
        if (find.forward) break;
      }
      if (!hit) return false;
      *range = *hit;
      return true;
    }
    std::optional<Selection> found;
    if (find.forward) {
      for (const auto& m : matches) {
        // Starts at the selection's end, so repeated calls move on. For "ab" in "ab ab", a
        // selection of {0, 2} leads to {3, 5}; the next call finds nothing further on and returns
        // to {0, 2} if wrap is kFindContinue, otherwise it answers false and leaves the selection
        // as it was.
        if (m.start >= selection.end) {
          found = m;
          break;
        }
      }
      if (!found && find.wrap == kFindContinue && !matches.empty()) found = matches.front();
    } else {
      for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        // The mirror of the forward case: the last match that ends at or before the selection's
        // start, so the current match is not found again.
        if (it->end <= selection.start) {
          found = *it;
          break;
        }
      }
      if (!found && find.wrap == kFindContinue && !matches.empty()) found = matches.back();
    }
    if (!found) return false;
    select(*found);
    return true;
  }
};

// Ends a call begun by State::enter, once its answer (and any object it hands out) is made.
struct InProgress {
  State& state;
  ~InProgress() {
    // Takes the mutex itself, so a caller must have unlocked before this guard is destroyed; the
    // mutex is not recursive.
    std::lock_guard lock(state.mutex);
    --state.in_progress;
    state.changed.notify_all();
  }
};

// Runs the test's hook of a member, if any, outside Word's lock: the hook may block (a slow
// Word) until the test lets it go.
void run_hook(State& state, std::string_view member) {
  std::function<void()> hook;
  {
    std::lock_guard lock(state.mutex);
    // The hook is copied out, so the test can replace or remove it while it runs. Being outside
    // the lock also lets the hook call the control methods, and what it changes there applies to
    // the call about to enter.
    if (auto it = state.hooks.find(member); it != state.hooks.end()) hook = it->second;
  }
  if (hook) hook();
}

// One class for every kind of object, told apart by `kind_`. Apart from a Range's span, an object
// holds no document data: it reads the shared State at each call, so a Selection obtained earlier
// follows later changes. Constructor and destructor take the lock, so neither may run while the
// same thread holds it.
class ModelObject : public Object {
 public:
  // `span`: the characters of a Range, shared with the Find object it hands out.
  ModelObject(std::shared_ptr<State> state, std::string kind, std::shared_ptr<Selection> span = nullptr)
      : state_(std::move(state)), kind_(std::move(kind)), span_(std::move(span)) {
    std::lock_guard lock(state_->mutex);
    ++state_->live;
  }
  ~ModelObject() override {
    std::lock_guard lock(state_->mutex);
    --state_->live;
    state_->changed.notify_all();
  }

  Result<Variant> get_property(std::string_view member) override {
    const std::string name = fmt::format("{}.{}", kind_, member);
    run_hook(*state_, name);
    std::unique_lock lock(state_->mutex);
    auto failure = state_->enter(lock, name, name);
    lock.unlock();
    // Lives until the returned object has been constructed. Otherwise wait_for_all_released could
    // see no call and no object in the gap between the two.
    InProgress done{*state_};
    if (failure) return std::unexpected(*failure);
    return make_property(member);  // without the lock: an object's constructor takes it
  }

  Result<void> put_property(std::string_view member, Variant value) override {
    const std::string name = fmt::format("{}.{}", kind_, member);
    run_hook(*state_, name);
    std::unique_lock lock(state_->mutex);
    auto failure = state_->enter(lock, name, fmt::format("{}={}", name, shown(value)));
    const auto answer = failure ? Result<void>(std::unexpected(*failure)) : put(member, std::move(value));
    lock.unlock();
    InProgress done{*state_};
    return answer;
  }

  Result<Variant> call_method(std::string_view member, std::span<const Variant> arguments) override {
    const std::string name = fmt::format("{}.{}", kind_, member);
    run_hook(*state_, name);
    std::unique_lock lock(state_->mutex);
    std::string record = name + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) record += (i ? "," : "") + shown(arguments[i]);
    record += ")";
    auto failure = state_->enter(lock, name, std::move(record));
    // Runs under the lock, so `call` must not create a ModelObject; members that hand out objects
    // belong in make_property.
    auto answer = failure ? Result<Variant>(std::unexpected(*failure)) : call(member, arguments);
    lock.unlock();
    InProgress done{*state_};
    return answer;
  }

 private:
  Result<Variant> unknown() const { return std::unexpected(error_text(kUnknownNameText, kUnknownName)); }

  // Without the lock.
  Result<Variant> make_property(std::string_view member) {
    if (kind_ == "Application" && member == "Selection") return Variant(child("Selection"));
    if (kind_ == "Selection" && member == "Font") return Variant(child("Font"));
    if (kind_ == "Selection" && member == "Find") return Variant(child("Find"));
    if (kind_ == "Application" && member == "ActiveDocument") return Variant(child("Document"));
    if (kind_ == "Document" && member == "Content") {
      std::size_t size = 0;
      {
        std::lock_guard lock(state_->mutex);
        size = state_->text.size();
      }
      // The span is fixed at the text's present size and does not follow later changes of the
      // document. The inner lock has ended by now because the new object's constructor takes it.
      return Variant(std::make_shared<ModelObject>(state_, "Range", std::make_shared<Selection>(Selection{0, size})));
    }
    // Shares the span instead of copying it, so a successful Execute on this Find also moves the
    // Start and End of the Range it came from.
    if (kind_ == "Range" && member == "Find") return Variant(std::make_shared<ModelObject>(state_, "Find", span_));
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (kind_ == "Font") {
      if (member == "Bold" || member == "Italic" || member == "Underline") return font_value(member);
    }
    if (kind_ == "Range" && (member == "Start" || member == "End")) {
      return Variant(static_cast<std::int32_t>(member == "Start" ? span_->start : span_->end));
    }
    if (kind_ == "Find") {
      if (member == "Text") return Variant(s.find.text);
      if (member == "MatchWildcards") return Variant(s.find.match_wildcards);
      if (member == "Forward") return Variant(s.find.forward);
      if (member == "Wrap") return Variant(s.find.wrap);
    }
    return unknown();
  }

  ObjectRef child(std::string kind) const { return std::make_shared<ModelObject>(state_, std::move(kind)); }

  // Under the lock. -1 / 0 for booleans, kUndefined for a mixed selection.
  Variant font_value(std::string_view member) {
    std::optional<std::int32_t> seen;
    bool mixed = false;
    state_->for_selection([&](CharFormat& f) {
      const std::int32_t v = member == "Bold" ? (f.bold ? -1 : 0) : member == "Italic" ? (f.italic ? -1 : 0) : f.underline;
      // Once set, `mixed` stays set, so comparing neighbours is enough: bold, plain, bold gives
      // -1, 0, -1 and answers kUndefined. An insertion point has a single value and is never
      // mixed.
      if (seen && *seen != v) mixed = true;
      seen = v;
    });
    return Variant(mixed ? kUndefined : seen.value_or(0));
  }

  // Under the lock.
  Result<void> put(std::string_view member, Variant value) {
    State& s = *state_;
    if (kind_ == "Font" && (member == "Bold" || member == "Italic")) {
      bool on = false;
      // Checked before to_bool, which would read the toggle value as a plain true. Toggling needs
      // two passes: the first learns whether everything is already on, the second writes one value
      // to all. Bold followed by plain becomes all bold, and a second toggle makes both plain.
      if (const auto* i = std::get_if<std::int32_t>(&value.value); i && *i == kToggle) {
        bool all = true;
        s.for_selection([&](CharFormat& f) { all = all && (member == "Bold" ? f.bold : f.italic); });
        on = !all;
      } else if (auto b = to_bool(value)) {
        on = *b;
      } else {
        return std::unexpected(type_mismatch());
      }
      s.for_selection([&](CharFormat& f) { (member == "Bold" ? f.bold : f.italic) = on; });
      return {};
    }
    if (kind_ == "Font" && member == "Underline") {
      std::int32_t kind = 0;
      if (const auto* i = std::get_if<std::int32_t>(&value.value)) {
        if (*i == kToggle) {
          bool all = true;
          s.for_selection([&](CharFormat& f) { all = all && f.underline != 0; });
          // Toggling does not remember the kind: text underlined with kind 3 goes to 0 and then
          // comes back as 1.
          kind = all ? 0 : 1;
        } else {
          // -1 is the boolean true and means a single underline; any other integer is stored as
          // given, without a range check.
          kind = *i == -1 ? 1 : *i;
        }
      } else if (const auto* b = std::get_if<bool>(&value.value)) {
        kind = *b ? 1 : 0;
      } else {
        return std::unexpected(type_mismatch());
      }
      s.for_selection([&](CharFormat& f) { f.underline = kind; });
      return {};
    }
    if (kind_ == "Selection" && member == "Style") {
      std::string style;
      if (const auto* i = std::get_if<std::int32_t>(&value.value)) {
        if (*i != kStyleNormal) return std::unexpected(invalid_argument());
        style = "Normal";
      } else if (const auto* text = std::get_if<std::string>(&value.value)) {
        // Any name is accepted, as the model keeps no list of styles. Only the style field
        // changes; bold, italic and underline stay until ClearFormatting.
        style = *text;
      } else {
        return std::unexpected(type_mismatch());
      }
      s.for_selection([&](CharFormat& f) { f.style = style; });
      return {};
    }
    // The settings live in State, not in the Find object, so text set through a Range's Find is
    // also what the Selection's Find searches for.
    if (kind_ == "Find") {
      if (member == "Text") {
        const auto* text = std::get_if<std::string>(&value.value);
        if (!text) return std::unexpected(type_mismatch());
        s.find.text = *text;
        return {};
      }
      if (member == "MatchWildcards" || member == "Forward") {
        auto b = to_bool(value);
        if (!b) return std::unexpected(type_mismatch());
        (member == "Forward" ? s.find.forward : s.find.match_wildcards) = *b;
        return {};
      }
      if (member == "Wrap") {
        // to_int32 also takes booleans and numeric text: "1" is accepted, while true becomes -1
        // and is rejected by the range check.
        auto w = to_int32(value);
        if (!w) return std::unexpected(w.error());
        if (*w < 0 || *w > 2) return std::unexpected(invalid_argument());
        s.find.wrap = *w;
        return {};
      }
    }
    return std::unexpected(error_text(kUnknownNameText, kUnknownName));
  }

  // Under the lock.
  Result<Variant> call(std::string_view member, std::span<const Variant> arguments) {
    State& s = *state_;
    if (kind_ == "Selection" && member == "Information") {
      if (arguments.empty()) return std::unexpected(missing_argument());
      auto type = to_int32(arguments[0]);
      if (!type) return std::unexpected(type.error());
      if (*type != kFirstCharacterColumnNumber) return std::unexpected(invalid_argument());
      // Used only after the argument has passed its checks, so a missing or unsupported type still
      // fails while an override is set.
      if (s.information_override) return *s.information_override;
      return Variant(s.column());
    }
    if (kind_ == "Selection" && member == "ClearFormatting") {
      s.for_selection([](CharFormat& f) { f = CharFormat{}; });
      return Variant();
    }
    if (kind_ == "Selection" && member == "HomeKey") {
      std::int32_t unit = kUnitLine;  // Word's default unit
      if (!arguments.empty()) {
        auto u = to_int32(arguments[0]);
        if (!u) return std::unexpected(u.error());
        unit = *u;
      }
      const std::size_t before = s.selection.start;
      if (unit == kUnitStory) {
        s.select({0, 0});
      } else if (unit == kUnitLine) {
        std::size_t p = s.selection.start;
        while (p > 0 && !is_line_end(s.text[p - 1])) --p;
        s.select({p, p});
      } else {
        return std::unexpected(invalid_argument());
      }
      // Answers how far the start moved back. With the start at 4 in "ab\rcd", a move to the
      // line's start lands on 3 and answers 1. The new start is never after the old one, so the
      // unsigned subtraction cannot wrap.
      return Variant(static_cast<std::int32_t>(before - s.selection.start));
    }
    if (kind_ == "Selection" && member == "Collapse") {
      std::int32_t direction = kCollapseStart;  // Word's default direction
      if (!arguments.empty()) {
        auto d = to_int32(arguments[0]);
        if (!d) return std::unexpected(d.error());
        direction = *d;
      }
      if (direction == kCollapseStart) {
        s.select({s.selection.start, s.selection.start});
      } else if (direction == kCollapseEnd) {
        // The end is exclusive, so {2, 5} collapses to 5 and typing there takes the format of
        // character 4, the last one selected.
        s.select({s.selection.end, s.selection.end});
      } else {
        return std::unexpected(invalid_argument());
      }
      return Variant();
    }
    if (kind_ == "Find" && member == "Execute") {
      // An empty argument counts as none and keeps the stored text. A text given here replaces the
      // stored one and remains for later searches.
      if (!arguments.empty() && !arguments[0].is_empty()) {
        const auto* text = std::get_if<std::string>(&arguments[0].value);
        if (!text) return std::unexpected(type_mismatch());
        s.find.text = *text;
      }
      // The span is null for the Selection's Find, which is how execute_find tells the two kinds
      // of search apart.
      return Variant(s.execute_find(span_.get()));
    }
    if (kind_ == "Range" && member == "Select") {
      s.select(*span_);
      return Variant();
    }
    return unknown();
  }

  std::shared_ptr<State> state_;
  std::string kind_;
  std::shared_ptr<Selection> span_;
};

// Both sides of the model: tests use WordControl, the program uses Automation, and both work on
// one State. Handed-out objects share ownership of that State, so they may outlive the model.
class WordModel final : public WordControl, public Automation {
 public:
  WordModel() : state_(std::make_shared<State>()) {}

  Automation& automation() override { return *this; }

  void prepare_thread() override {
    std::lock_guard lock(state_->mutex);
    ++state_->prepared;
  }

  ObjectRef running_application() override {
    run_hook(*state_, "GetActiveObject");
    std::unique_lock lock(state_->mutex);
    const bool reachable =
        !state_->gone && !state_->enter(lock, "GetActiveObject", "GetActiveObject(Word.Application)") && state_->running;
    lock.unlock();
    InProgress done{*state_};
    if (!reachable) return nullptr;
    return std::make_shared<ModelObject>(state_, "Application");
  }

  void set_running(bool running) override {
    std::lock_guard lock(state_->mutex);
    state_->running = running;
  }

  // Formats are resized with the text before the selection is reset. Find settings, injected
  // failures, hooks and recorded calls carry over to the new document.
  void set_document(std::string text) override {
    std::lock_guard lock(state_->mutex);
    state_->text = utf8::decode(text);
    state_->formats.assign(state_->text.size(), CharFormat{});
    state_->select({0, 0});
  }
  std::string document() const override {
    std::lock_guard lock(state_->mutex);
    return utf8::encode(state_->text);
  }
  void set_selection(Selection selection) override {
    std::lock_guard lock(state_->mutex);
    state_->select(selection);
  }
  Selection selection() const override {
    std::lock_guard lock(state_->mutex);
    return state_->selection;
  }
  std::string selected_text() const override {
    std::lock_guard lock(state_->mutex);
    const auto& s = state_->selection;
    // substr throws for a start beyond the text; select's clamping rules that out.
    return utf8::encode(std::u32string_view(state_->text).substr(s.start, s.end - s.start));
  }
  CharFormat format_at(std::size_t position) const override {
    std::lock_guard lock(state_->mutex);
    return position < state_->formats.size() ? state_->formats[position] : CharFormat{};
  }
  // Does not touch the insertion format, which select derives from the formats. To have typing
  // take the new format, set the selection afterwards.
  void set_format(std::size_t start, std::size_t end, CharFormat format) override {
    std::lock_guard lock(state_->mutex);
    end = std::min(end, state_->formats.size());
    for (std::size_t i = start; i < end; ++i) state_->formats[i] = format;
  }
  CharFormat insertion_format() const override {
    std::lock_guard lock(state_->mutex);
    return state_->insertion;
  }
  FindSettings find_settings() const override {
    std::lock_guard lock(state_->mutex);
    return state_->find;
  }
  void override_information(std::optional<Variant> answer) override {
    std::lock_guard lock(state_->mutex);
    state_->information_override = std::move(answer);
  }
  void fail_member(std::string member, std::optional<std::string> error) override {
    std::lock_guard lock(state_->mutex);
    if (error) {
      state_->failures.insert_or_assign(std::move(member), std::move(*error));
    } else {
      state_->failures.erase(member);
    }
  }
  void set_member_hook(std::string member, std::function<void()> hook) override {
    std::lock_guard lock(state_->mutex);
    if (hook) {
      state_->hooks.insert_or_assign(std::move(member), std::move(hook));
    } else {
      state_->hooks.erase(member);
    }
  }
  void set_busy(Busy busy) override {
    std::lock_guard lock(state_->mutex);
    state_->busy = busy;
  }
  // Nothing sets this back, so a test needs a new model to have Word again. Calls already blocked
  // stay blocked until set_unresponsive(false) and then fail as disconnected.
  void disconnect() override {
    std::lock_guard lock(state_->mutex);
    state_->gone = true;
  }
  void set_unresponsive(bool unresponsive) override {
    std::lock_guard lock(state_->mutex);
    state_->unresponsive = unresponsive;
    state_->changed.notify_all();
  }
  bool wait_for_blocked_calls(std::size_t count, std::chrono::milliseconds limit) override {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->blocked >= count; });
  }
  std::size_t live_objects() const override {
    std::lock_guard lock(state_->mutex);
    return state_->live;
  }
  bool wait_for_all_released(std::chrono::milliseconds limit) override {
    std::unique_lock lock(state_->mutex);
    // Both counts are needed: a call under way may be about to hand out an object that is not yet
    // in `live`. A call still inside its hook is in neither count.
    return state_->changed.wait_for(lock, limit, [&] { return state_->live == 0 && state_->in_progress == 0; });
  }
  std::vector<CallRecord> calls() const override {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  void clear_calls() override {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
  }
  std::size_t prepared_threads() const override {
    std::lock_guard lock(state_->mutex);
    return state_->prepared;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<WordControl> make_word_model() { return std::make_unique<WordModel>(); }

}  // namespace tevra::platform::word
