#pragma once
// Lists of the dictionary's codes and words as views of its text, made on demand from tables of
// offsets: the tables, not arrays of views, are what the dictionary holds (and what its derived
// form holds, used where it lies).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

namespace tevra::autocorrect {

// A piece of the dictionary's text: where it starts from the text's beginning, and its length in
// bytes. The derived form holds its tables in this very layout (little-endian).
struct TextSpan {
  std::uint32_t offset;
  std::uint32_t length;
};
// A code: its text, and the run of its words in the word table.
struct CodeEntry {
  TextSpan text;
  std::uint32_t first_word;
  std::uint32_t word_count;
};

// A random-access iterator over a list whose items are made on demand from an index.
template <class List>
class ListIterator {
 public:
  using iterator_concept = std::random_access_iterator_tag;
  using iterator_category = std::input_iterator_tag;
  using value_type = std::string_view;
  using difference_type = std::ptrdiff_t;
  ListIterator() = default;
  ListIterator(const List* list, std::size_t at) : list_(list), at_(at) {}
  std::string_view operator*() const { return (*list_)[at_]; }
  std::string_view operator[](difference_type n) const { return (*list_)[at_ + static_cast<std::size_t>(n)]; }
  ListIterator& operator++() { ++at_; return *this; }
  ListIterator operator++(int) { auto old = *this; ++at_; return old; }
  ListIterator& operator--() { --at_; return *this; }
  ListIterator operator--(int) { auto old = *this; --at_; return old; }
  ListIterator& operator+=(difference_type n) { at_ += static_cast<std::size_t>(n); return *this; }
  ListIterator& operator-=(difference_type n) { at_ -= static_cast<std::size_t>(n); return *this; }
  friend ListIterator operator+(ListIterator i, difference_type n) { return i += n; }
  friend ListIterator operator+(difference_type n, ListIterator i) { return i += n; }
  friend ListIterator operator-(ListIterator i, difference_type n) { return i -= n; }
  friend difference_type operator-(ListIterator a, ListIterator b) {
    return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
  }
  friend bool operator==(ListIterator a, ListIterator b) { return a.at_ == b.at_; }
  friend auto operator<=>(ListIterator a, ListIterator b) { return a.at_ <=> b.at_; }

 private:
  const List* list_ = nullptr;
  std::size_t at_ = 0;
};

// The words filed under one code, as views of the dictionary's text.
class WordList {
 public:
  WordList() = default;
  WordList(const char* base, std::span<const TextSpan> words) : base_(base), words_(words) {}
  std::size_t size() const { return words_.size(); }
  bool empty() const { return words_.empty(); }
  std::string_view operator[](std::size_t i) const { return {base_ + words_[i].offset, words_[i].length}; }
  ListIterator<WordList> begin() const { return {this, 0}; }
  ListIterator<WordList> end() const { return {this, size()}; }

 private:
  const char* base_ = nullptr;
  std::span<const TextSpan> words_;
};

// A list of codes: a dictionary's, as views of its text, or any list of views.
class CodeList {
 public:
  CodeList() = default;
  CodeList(std::span<const std::string_view> views) : views_(views.data()), size_(views.size()) {}
  CodeList(const std::vector<std::string_view>& views) : CodeList(std::span(views)) {}
  CodeList(const char* base, std::span<const CodeEntry> entries)
      : base_(base), entries_(entries.data()), size_(entries.size()) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const {
    if (views_ != nullptr) return views_[i];
    return {base_ + entries_[i].text.offset, entries_[i].text.length};
  }
  ListIterator<CodeList> begin() const { return {this, 0}; }
  ListIterator<CodeList> end() const { return {this, size_}; }

 private:
  const std::string_view* views_ = nullptr;
  const char* base_ = nullptr;
  const CodeEntry* entries_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tevra::autocorrect
