#pragma once
// The phonetic dictionary: every known word filed under its Sonnex code, read once at start-up
// from a gzip-compressed tar archive installed in the program's resource folder.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <iterator>
#include <span>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <vector>

#include "autocorrect/code_list.hpp"
#include "autocorrect/neighbors.hpp"
#include "platform/system/file_copy.hpp"
#include "platform/system/system.hpp"
#include "vocabulary/result.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::autocorrect {

// The archive, relative to the resource folder, and the one member read from it.
inline constexpr std::string_view kSonnexArchive = "assets/fr_sonnex_index.tar.gz";
inline constexpr std::string_view kSonnexMember = "sonnex_index.json";
// The largest member accepted: the dictionary is a few megabytes, anything far larger is not one.
inline constexpr std::size_t kMaxSonnexMemberBytes = std::size_t{256} << 20;
// The derived form is read whole into memory (about 11 MB for the French dictionary); a larger
// file is not one the generator wrote.
inline constexpr std::size_t kMaxDerivedFormBytes = std::size_t{64} << 20;
// The answer of a request that finds the dictionary's lock poisoned.
inline constexpr std::string_view kSonnexLockedText = "index verrouillé";

// An allocator that leaves new chars unset: the loader's buffer is written by the decompressor
// right after, so setting it to zero first would only cost a pass over some megabytes.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using TextBuffer = std::vector<char, UninitAllocator<char>>;

// Code -> the words filed under it, as written in the dictionary (case included), in file order.
// Read-only once built. Every code and word lives in one text, and the tables that say where are
// two arrays of offsets: some 350,000 words cost a few allocations instead of one or two each.
// Taken from the derived form, the text and both tables are the program's copy of the file, used
// where it lies: start-up builds nothing per word.
class WordsByCode {
 public:
  using Entry = std::pair<std::string_view, std::vector<std::string_view>>;
  WordsByCode() = default;
  // A dictionary of the given codes, in order (a repeated code: the last list counts).
  WordsByCode(std::initializer_list<Entry> entries);
  WordsByCode(WordsByCode&&) noexcept = default;
  WordsByCode& operator=(WordsByCode&&) noexcept = default;
  WordsByCode(const WordsByCode&) = delete;
  WordsByCode& operator=(const WordsByCode&) = delete;

  // Building, piece by piece as a parser delivers text: parts of a code, then `end_code`; parts
  // of a word, then `end_word`; words belong to the last code ended. `finish` closes the building.
  void reserve(std::size_t text_bytes);  // room for a file of about this size
  void append_code(std::string_view part);
  void end_code();
  void append_word(std::string_view part);
  void end_word();
  void finish();

  // The words filed under `code`; empty when there is no such code.
  WordList find(std::string_view code) const;
  bool contains(std::string_view code) const;
  std::size_t size() const { return codes_.size(); }
  // Every code once, in the order of the file.
  CodeList codes() const { return {base_, codes_}; }

 private:
  friend class IndexText;  // the loader files the member's text itself, without copying it
  friend class DerivedForm;  // and the derived form's file, the same way

  std::string_view view(TextSpan s) const { return {base_ + s.offset, s.length}; }
  const CodeEntry* entry_of(std::string_view code) const;

  // Never reallocated after `finish`: the spans below point into it. Built piece by piece, it
  // holds the codes and words one after the other; loaded, it is the member's text itself,
  // whose strings the spans point into.
  TextBuffer text_;
  // Or, taken from the derived form, the program's own copy of the file.
  platform::system::FileCopy derived_;
  const char* base_ = nullptr;  // where the text begins, from `finish`
  std::size_t pending_ = 0;  // where the code or word being appended starts
  // The tables when built or loaded from the archive; a derived form's are in its copy.
  std::vector<CodeEntry> entries_;
  std::vector<TextSpan> word_spans_;
  // The tables in use, one entry per code (a repeated code's earlier lists are left out).
  std::span<const CodeEntry> codes_;
  std::span<const TextSpan> words_;
  // Codes in strictly increasing order (as the generator writes them) are found by binary
  // search over `codes_`; others through open addressing over it (index + 1, 0: free).
  bool sorted_ = false;
  std::vector<std::uint32_t> slots_;
};

// Reads the archive at `path`: the first member named exactly "sonnex_index.json", a JSON
// object from code to array of words. Every failure (file, gzip, tar, UTF-8, JSON, a value that
// is not an array of strings, no such member) is the error text.
Result<WordsByCode> load_sonnex_index(std::string_view path);
// The same dictionary, taken from the derived form at `derived` (autocorrect/sonnex_derived.hpp)
// when that file was made from this very archive and is whole; read from the archive otherwise,
// with the archive's errors. A missing, stale, damaged or forged derived form only costs time.
Result<WordsByCode> load_sonnex_index(std::string_view path, const std::filesystem::path& derived);
// The dictionary of the derived form alone: nothing when it cannot be read, was made from
// another archive than the one at `archive_path`, or is not whole and sound.
std::optional<WordsByCode> load_derived_index(const std::filesystem::path& derived, std::string_view archive_path);

// The dictionary as the correction requests see it; never changed after start-up.
struct SonnexState {
  CodeList codes;  // every key of `words_by_code`, in its order (views into it)
  WordsByCode words_by_code;
  // The neighbour search's index of `codes`, built in the background from the moment the state
  // is made, so that start-up does not wait for it; a request that comes before it is ready
  // waits for it.
  std::shared_future<CodeIndex> search_index;
  // The thread building it, which the last copy of the state waits for as it goes. (Destroyed
  // first: the building never outlives `codes`.)
  std::shared_ptr<void> search_builder;
  const CodeIndex& search() const { return search_index.get(); }
};
SonnexState make_sonnex_state(WordsByCode words_by_code);

// The managed form of the dictionary: one lock held for a whole request, so requests are served
// one at a time. A request that fails by an exception poisons the lock: that request and every
// later one answer "index verrouillé".
class SonnexCell {
 public:
  explicit SonnexCell(SonnexState state) : state_(std::move(state)) {}

  template <class F>
  auto with_state(F&& body) -> Result<std::invoke_result_t<F, const SonnexState&>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kSonnexLockedText));
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, const SonnexState&>>) {
        body(std::as_const(state_));
        return {};
      } else {
        return body(std::as_const(state_));
      }
    } catch (...) {
      poisoned_ = true;
      return std::unexpected(std::string(kSonnexLockedText));
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  SonnexState state_;
};

// The dictionary stage of the set-up: loads the archive from the resource folder (through its
// derived form beside it when that is current), writes
// "[AUTOCORRECT] Sonnex index: {} keys, {} codes" to the standard error stream and manages a
// `SonnexCell`. A failure stops start-up with its text.
Result<void> setup_sonnex_index(const platform::shell::AppHandle& app);

}  // namespace tevra::autocorrect
