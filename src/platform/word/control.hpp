#pragma once
// Control of the in-process Word model: one document with its text, per-character formatting,
// the selection and the Find settings, as tests set them up and read them back. The back end's
// code never includes this header.
//
// Positions count characters (code points) of the document text, from 0; a paragraph or line
// ends with "\r" or "\n". The model answers the members the program uses:
//   Application: Selection, ActiveDocument (get)
//   Document:    Content (get: a Range over the whole text)
//   Range:       Start, End (get), Find (get: a Find searching within the range), Select
//                (method: the selection becomes the range)
//   Selection:   Information (method; 9 = column of the first character, from 1), Font (get),
//                ClearFormatting (method), Style (put; -1 = Normal or a style name),
//                HomeKey (method; 6 = start of the document), Collapse (method; 0 = to the
//                end, 1 = to the start), Find (get)
//   Font:        Bold, Italic, Underline (get, put: a boolean, 0 / -1, 9999998 to toggle;
//                Underline also takes an underline kind)
//   Find:        Text, MatchWildcards, Forward, Wrap (get, put), Execute (method; an optional
//                text to find; answers whether it found it and then selects the match, or, for
//                a range's Find, makes the range the match and leaves the selection)
// Any other member is unknown ("Nom inconnu.", 0x80020006).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/word/word.hpp"

namespace tevra::platform::word {

inline constexpr std::uint32_t kUnknownName = 0x80020006;
inline constexpr std::string_view kUnknownNameText = "Nom inconnu.";

struct CharFormat {
  bool bold = false;
  bool italic = false;
  std::int32_t underline = 0;  // Word's underline kind; 0 none, 1 single
  std::string style = "Normal";
  bool operator==(const CharFormat&) const = default;
};

struct Selection {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive; equal to start for an insertion point
  bool operator==(const Selection&) const = default;
};

struct FindSettings {
  std::string text;
  bool match_wildcards = false;
  bool forward = true;
  std::int32_t wrap = 0;  // 0 stop at the document's end, 1 continue from the other end
  bool operator==(const FindSettings&) const = default;
};

// One member access that reached Word, in the order made: "Selection.Font", "Font.Bold=9999998",
// "Find.Execute(\[*\])", ...
using CallRecord = std::string;

class WordControl {
 public:
  virtual ~WordControl() = default;

  virtual Automation& automation() = 0;

  // Whether an instance is registered as running (running_application finds it).
  virtual void set_running(bool running) = 0;

  // Replaces the document; formatting back to Normal, the selection at the start.
  virtual void set_document(std::string text) = 0;
  virtual std::string document() const = 0;
  virtual void set_selection(Selection selection) = 0;  // clamped to the document
  virtual Selection selection() const = 0;
  virtual std::string selected_text() const = 0;
  // The formatting of one character, and the formatting that typing at an insertion point takes.
  virtual CharFormat format_at(std::size_t position) const = 0;
  virtual void set_format(std::size_t start, std::size_t end, CharFormat format) = 0;
  virtual CharFormat insertion_format() const = 0;
  virtual FindSettings find_settings() const = 0;

  // Selection.Information answers this value (of whatever kind) instead of the computed one.
  virtual void override_information(std::optional<Variant> answer) = 0;
  // The member ("Selection.ClearFormatting", "Application.Selection", "Font.Bold", ...) fails
  // with this error text, as Word reports it (a protected document, say); none: it works again.
  virtual void fail_member(std::string member, std::optional<std::string> error) = 0;

  // Runs `hook` at the start of every call of the member ("Selection.HomeKey", "Range.Select",
  // "GetActiveObject", ...), on the calling thread, before Word handles it: a hook that blocks is
  // a Word slow to answer that call. Nothing: no hook.
  virtual void set_member_hook(std::string member, std::function<void()> hook) = 0;
  // A busy Word refuses calls: briefly (the call is made again and answered within the retry
  // limit) or past the limit (each call fails with kCallRejected). Objects are obtained first:
  // what the system answers without Word stays the system's.
  enum class Busy { no, briefly, past_limit };
  virtual void set_busy(Busy busy) = 0;
  // Word ends (or crashes): no running instance any more, and every call on an object it handed
  // out fails with a code of a Word gone away (kDisconnected).
  virtual void disconnect() = 0;
  // While unresponsive (a modal dialog is open), each call blocks inside Word until Word
  // answers again; the call is then carried out.
  virtual void set_unresponsive(bool unresponsive) = 0;
  // Waits (really, up to `limit`) until `count` calls are blocked inside an unresponsive Word.
  virtual bool wait_for_blocked_calls(std::size_t count, std::chrono::milliseconds limit) = 0;
  // Objects handed out and not yet released.
  virtual std::size_t live_objects() const = 0;
  // Waits (really, up to `limit`) until no call is under way and every object handed out has
  // been released.
  virtual bool wait_for_all_released(std::chrono::milliseconds limit) = 0;

  virtual std::vector<CallRecord> calls() const = 0;
  virtual void clear_calls() = 0;
  // How many times a thread prepared itself for automation.
  virtual std::size_t prepared_threads() const = 0;
};

// A fresh model, for one test: Word running with an empty document.
std::unique_ptr<WordControl> make_word_model();

}  // namespace tevra::platform::word
