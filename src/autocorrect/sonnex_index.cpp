#include "autocorrect/sonnex_index.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "autocorrect/sonnex_derived.hpp"
#include "core/thread.hpp"
#include "vocabulary/utf8.hpp"
#include "platform/shell/shell.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::autocorrect {

Result<WordsByCode> load_sonnex_index(std::string_view path, const std::filesystem::path& derived) {
  if (auto loaded = load_derived_index(derived, path)) return std::move(*loaded);
  return load_sonnex_index(path);
}

SonnexState make_sonnex_state(WordsByCode words_by_code) {
  SonnexState state;
  state.words_by_code = std::move(words_by_code);
  state.codes = state.words_by_code.codes();
  // The tables stay where they are when the state is moved.
  auto build = std::make_shared<std::packaged_task<CodeIndex()>>([codes = state.codes] { return code_index(codes); });
  state.search_index = build->get_future().share();
  // On a thread of the program's own kind, not std::async's: on Windows that one is a thread of
  // the POSIX threads library, which runs the thread-local destructors the parallel library
  // registers in it under the library's own lock, and they take the system's loader lock, which
  // another thread's end holds while it waits for that same lock: the process deadlocked (seen
  // with two applications starting and ending their threads at once).
  auto builder = core::spawn_thread({.name = std::string("sonnex index")}, [build] { (*build)(); });
  if (!builder) {
    (*build)();  // no thread to be had: built here, and start-up waits for it
    return state;
  }
  state.search_builder = std::shared_ptr<core::JoinHandle>(new core::JoinHandle(std::move(*builder)), [](core::JoinHandle* thread) {
    (void)thread->join();
    delete thread;
  });
  return state;
}

WordsByCode::WordsByCode(std::initializer_list<Entry> entries) {
  for (const auto& [code, words] : entries) {
    append_code(code);
    end_code();
    for (auto word : words) {
      append_word(word);
      end_word();
    }
  }
  finish();
}

void WordsByCode::append_code(std::string_view part) { text_.insert(text_.end(), part.begin(), part.end()); }
void WordsByCode::append_word(std::string_view part) { text_.insert(text_.end(), part.begin(), part.end()); }

void WordsByCode::end_code() {
  entries_.push_back({{static_cast<std::uint32_t>(pending_), static_cast<std::uint32_t>(text_.size() - pending_)},
                      static_cast<std::uint32_t>(word_spans_.size()), 0});
  pending_ = text_.size();
}

void WordsByCode::end_word() {
  word_spans_.push_back({static_cast<std::uint32_t>(pending_), static_cast<std::uint32_t>(text_.size() - pending_)});
  if (!entries_.empty()) ++entries_.back().word_count;
  pending_ = text_.size();
}

void WordsByCode::reserve(std::size_t text_bytes) {
  text_.reserve(text_bytes);
  entries_.reserve(text_bytes / 40);
  word_spans_.reserve(text_bytes / 20);
}

void WordsByCode::finish() {
  base_ = text_.data();
  words_ = word_spans_;
  sorted_ = true;
  for (std::size_t i = 1; i < entries_.size() && sorted_; ++i) sorted_ = view(entries_[i - 1].text) < view(entries_[i].text);
  if (!sorted_) {
    // A repeated code: the last list counts, at the place of the last.
    std::size_t capacity = 16;
    while (capacity < entries_.size() * 2) capacity *= 2;
    std::vector<std::uint32_t> last(capacity, 0);
    std::vector<std::uint8_t> dead(entries_.size(), 0);
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      const std::string_view code = view(entries_[i].text);
      for (std::size_t slot = std::hash<std::string_view>{}(code) & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
        if (last[slot] == 0 || view(entries_[last[slot] - 1].text) == code) {
          if (last[slot] != 0) dead[last[slot] - 1] = 1;
          last[slot] = i + 1;
          break;
        }
      }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (!dead[i]) entries_[kept++] = entries_[i];
    entries_.resize(kept);
    slots_.assign(capacity, 0);
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      std::size_t slot = std::hash<std::string_view>{}(view(entries_[i].text)) & (capacity - 1);
      while (slots_[slot] != 0) slot = (slot + 1) & (capacity - 1);
      slots_[slot] = i + 1;
    }
  }
  codes_ = entries_;
}

const CodeEntry* WordsByCode::entry_of(std::string_view code) const {
  if (sorted_) {
    const CodeList list = codes();
    const auto it = std::ranges::lower_bound(list, code);
    return it != list.end() && *it == code ? &codes_[static_cast<std::size_t>(it - list.begin())] : nullptr;
  }
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(code) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (view(codes_[slots_[slot] - 1].text) == code) return &codes_[slots_[slot] - 1];
  }
  return nullptr;
}

WordList WordsByCode::find(std::string_view code) const {
  const CodeEntry* entry = entry_of(code);
  if (entry == nullptr) return {};
  return {base_, words_.subspan(entry->first_word, entry->word_count)};
}

bool WordsByCode::contains(std::string_view code) const { return entry_of(code) != nullptr; }

Result<void> setup_sonnex_index(const platform::shell::AppHandle& app) {
  const std::filesystem::path path = app.resource_dir() / std::string(kSonnexArchive);
  const std::filesystem::path derived = app.resource_dir() / std::string(kSonnexDerived);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(std::string("Resource fr_sonnex_index.tar.gz not found"));
  const std::string text = path_to_utf8(path);
  if (!tevra::is_valid_utf8(text)) return std::unexpected(std::string("Invalid path"));
  auto loaded = load_sonnex_index(text, derived);
  if (!loaded) return std::unexpected(fmt::format("Failed to load sonnex index: {}", loaded.error()));
  // Said before the neighbour search's index starts building behind: start-up never waits for it.
  std::fprintf(stderr, "[AUTOCORRECT] Sonnex index: %zu keys, %zu codes\n", loaded->size(), loaded->codes().size());
  auto state = make_sonnex_state(std::move(*loaded));
  app.manage(std::make_shared<SonnexCell>(std::move(state)));
  return {};
}

}  // namespace tevra::autocorrect
