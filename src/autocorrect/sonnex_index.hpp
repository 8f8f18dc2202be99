#pragma once
// The phonetic dictionary: every known word filed under its Sonnex code, read once at start-up
// from a gzip-compressed tar archive installed in the program's resource folder.
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::autocorrect {

// The archive, relative to the resource folder, and the one member read from it.
inline constexpr std::string_view kSonnexArchive = "assets/fr_sonnex_index.tar.gz";
inline constexpr std::string_view kSonnexMember = "sonnex_index.json";
// The largest member accepted: the dictionary is a few megabytes, anything far larger is not one.
inline constexpr std::size_t kMaxSonnexMemberBytes = std::size_t{256} << 20;
// The answer of a request that finds the dictionary's lock poisoned.
inline constexpr std::string_view kSonnexLockedText = "index verrouillé";

// Code -> the words filed under it, as written in the dictionary (case included), in file order.
using WordsByCode = std::unordered_map<std::string, std::vector<std::string>>;

// Reads the archive at `path`: the first member named exactly "sonnex_index.json", a JSON
// object from code to array of words. Every failure (file, gzip, tar, UTF-8, JSON, a value that
// is not an array of strings, no such member) is the error text.
Result<WordsByCode> load_sonnex_index(std::string_view path);

// The dictionary as the correction requests see it; never changed after start-up.
struct SonnexState {
  std::vector<std::string> codes;  // every key of `words_by_code`, in its iteration order
  WordsByCode words_by_code;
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

// The dictionary stage of the set-up: loads the archive from the resource folder, writes
// "[AUTOCORRECT] Sonnex index: {} keys, {} codes" to the standard error stream and manages a
// `SonnexCell`. A failure stops start-up with its text.
Result<void> setup_sonnex_index(const platform::shell::AppHandle& app);

}  // namespace tevra::autocorrect
