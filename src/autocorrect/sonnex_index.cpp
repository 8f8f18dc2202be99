#include "autocorrect/sonnex_index.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <boost/json/basic_parser_impl.hpp>

#include "platform/env.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::autocorrect {
namespace {

namespace json = boost::json;

using Archive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

constexpr std::size_t kReadBlock = std::size_t{64} << 10;

std::string archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? std::string(text) : std::string("unknown archive error");
}

// Files the parser's events straight into the dictionary: the text is never held whole, neither
// as JSON text nor as a tree.
class IndexHandler {
 public:
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  explicit IndexHandler(WordsByCode& out) : out_(out) {}

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code& ec) {
    if (depth_ != 0) return wrong(ec, "map");
    depth_ = 1;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    depth_ = 0;
    return true;
  }
  bool on_array_begin(json::error_code& ec) {
    if (depth_ != 1) return wrong(ec, "sequence");
    depth_ = 2;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    depth_ = 1;
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    out_.append_code({s.data(), s.size()});
    code_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    out_.append_code({s.data(), s.size()});
    out_.end_code();
    code_.append(s.data(), s.size());
    last_code_ = std::move(code_);
    code_.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth_ != 2) return wrong(ec, "string");
    out_.append_word({s.data(), s.size()});
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth_ != 2) return wrong(ec, "string");
    out_.append_word({s.data(), s.size()});
    out_.end_word();
    return true;
  }
  bool on_number_part(json::string_view, json::error_code& ec) { return wrong(ec, "number"); }
  bool on_int64(std::int64_t, json::string_view, json::error_code& ec) { return wrong(ec, "number"); }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) { return wrong(ec, "number"); }
  bool on_double(double, json::string_view, json::error_code& ec) { return wrong(ec, "number"); }
  bool on_bool(bool, json::error_code& ec) { return wrong(ec, "boolean"); }
  bool on_null(json::error_code& ec) { return wrong(ec, "null"); }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  const std::string& error() const { return error_; }

 private:
  bool wrong(json::error_code& ec, std::string_view kind) {
    if (depth_ == 0) {
      error_ = fmt::format("invalid type: {}, expected a map of codes to arrays of words", kind);
    } else if (depth_ == 1) {
      error_ = fmt::format("invalid type: {}, expected an array of words for code \"{}\"", kind, last_code_);
    } else {
      error_ = fmt::format("invalid type: {}, expected a word (string) for code \"{}\"", kind, last_code_);
    }
    ec = json::error::syntax;
    return false;
  }

  WordsByCode& out_;
  int depth_ = 0;
  std::string code_;
  std::string last_code_;
  std::string error_;
};

// The member's text, block by block, through the JSON parser.
class IndexParser {
 public:
  explicit IndexParser(std::size_t expected_bytes) : parser_(json::parse_options{}, dictionary_) {
    dictionary_.reserve(expected_bytes);
  }

  Result<void> write(std::string_view block) {
    while (!block.empty()) {
      if (parser_.done()) {
        // After the value only white space may follow.
        if (block.find_first_not_of(" \t\r\n") != std::string_view::npos) {
          return std::unexpected(std::string("trailing characters after the JSON value"));
        }
        return {};
      }
      json::error_code ec;
      const std::size_t used = parser_.write_some(true, block.data(), block.size(), ec);
      if (ec) return failure(ec);
      block.remove_prefix(used);
    }
    return {};
  }

  Result<WordsByCode> finish() {
    if (!parser_.done()) {
      json::error_code ec;
      parser_.write_some(false, nullptr, 0, ec);
      if (ec) return failure(ec);
    }
    dictionary_.finish();
    return std::move(dictionary_);
  }

 private:
  std::unexpected<std::string> failure(const json::error_code& ec) const {
    const std::string& own = parser_.handler().error();
    return std::unexpected(own.empty() ? fmt::format("invalid JSON in {}: {}", kSonnexMember, ec.message()) : own);
  }

  WordsByCode dictionary_;
  json::basic_parser<IndexHandler> parser_;
};

Result<WordsByCode> read_member(struct archive* a, struct archive_entry* entry) {
  const auto declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  IndexParser parser(declared > 0 ? std::min<std::size_t>(static_cast<std::size_t>(declared), kMaxSonnexMemberBytes) : 0);
  std::size_t total = 0;
  std::vector<char> block(kReadBlock);
  for (;;) {
    const la_ssize_t n = archive_read_data(a, block.data(), block.size());
    if (n < 0) return std::unexpected(archive_error(a));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > kMaxSonnexMemberBytes) {
      return std::unexpected(fmt::format("{} is larger than {} bytes", kSonnexMember, kMaxSonnexMemberBytes));
    }
    if (auto written = parser.write({block.data(), static_cast<std::size_t>(n)}); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  return parser.finish();
}

}  // namespace

Result<WordsByCode> load_sonnex_index(std::string_view path) {
  Archive a(archive_read_new(), &archive_read_free);
  if (!a) return std::unexpected(std::string("cannot create an archive reader"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  const std::string file(path);
  if (archive_read_open_filename(a.get(), file.c_str(), kReadBlock) != ARCHIVE_OK) {
    return std::unexpected(archive_error(a.get()));
  }
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(archive_error(a.get()));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !tevra::is_valid_utf8(name) || std::string_view(name) != kSonnexMember) continue;
    return read_member(a.get(), entry);
  }
  return std::unexpected(fmt::format("{} not found in archive", kSonnexMember));
}

SonnexState make_sonnex_state(WordsByCode words_by_code) {
  SonnexState state;
  state.words_by_code = std::move(words_by_code);
  const auto codes = state.words_by_code.codes();
  state.codes.assign(codes.begin(), codes.end());
  state.search = code_index(state.codes);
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

void WordsByCode::append_code(std::string_view part) { code_text_.insert(code_text_.end(), part.begin(), part.end()); }
void WordsByCode::append_word(std::string_view part) { word_text_.insert(word_text_.end(), part.begin(), part.end()); }

void WordsByCode::end_code() {
  entries_.push_back({{static_cast<std::uint32_t>(pending_code_), static_cast<std::uint32_t>(code_text_.size() - pending_code_)},
                      static_cast<std::uint32_t>(word_spans_.size()), 0});
  pending_code_ = code_text_.size();
}

void WordsByCode::end_word() {
  word_spans_.push_back(
      {static_cast<std::uint32_t>(pending_word_), static_cast<std::uint32_t>(word_text_.size() - pending_word_)});
  if (!entries_.empty()) ++entries_.back().word_count;
  pending_word_ = word_text_.size();
}

void WordsByCode::reserve(std::size_t text_bytes) {
  // The content is shorter than its JSON text; pages reserved and never written cost no memory.
  code_text_.reserve(text_bytes / 4);
  word_text_.reserve(text_bytes);
  entries_.reserve(text_bytes / 40);
  word_spans_.reserve(text_bytes / 20);
}

void WordsByCode::finish() {
  words_.clear();
  words_.reserve(word_spans_.size());
  for (const Span& s : word_spans_) words_.push_back(word_view(s));
  word_spans_ = {};
  std::size_t capacity = 16;
  while (capacity < entries_.size() * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  std::vector<std::uint8_t> dead(entries_.size(), 0);
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    const std::string_view code = code_view(entries_[i].text);
    for (std::size_t slot = std::hash<std::string_view>{}(code) & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
      if (slots_[slot] == 0) {
        slots_[slot] = i + 1;
        break;
      }
      if (code_view(entries_[slots_[slot] - 1].text) == code) {
        dead[slots_[slot] - 1] = 1;  // a repeated code: the last list counts
        slots_[slot] = i + 1;
        break;
      }
    }
  }
  codes_.clear();
  codes_.reserve(entries_.size());
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    if (!dead[i]) codes_.push_back(code_view(entries_[i].text));
  }
}

std::span<const std::string_view> WordsByCode::find(std::string_view code) const {
  if (slots_.empty()) return {};
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(code) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const Code& entry = entries_[slots_[slot] - 1];
    if (code_view(entry.text) == code) return std::span(words_).subspan(entry.first_word, entry.word_count);
  }
  return {};
}

bool WordsByCode::contains(std::string_view code) const {
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(code) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (code_view(entries_[slots_[slot] - 1].text) == code) return true;
  }
  return false;
}

Result<void> setup_sonnex_index(const platform::shell::AppHandle& app) {
  const std::filesystem::path path = app.resource_dir() / std::string(kSonnexArchive);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(std::string("Resource fr_sonnex_index.tar.gz not found"));
  const std::string text = path.string();
  if (!tevra::is_valid_utf8(text)) return std::unexpected(std::string("Invalid path"));
  auto loaded = load_sonnex_index(text);
  if (!loaded) return std::unexpected(fmt::format("Failed to load sonnex index: {}", loaded.error()));
  auto state = make_sonnex_state(std::move(*loaded));
  std::fprintf(stderr, "[AUTOCORRECT] Sonnex index: %zu keys, %zu codes\n", state.words_by_code.size(),
               state.codes.size());
  app.manage(std::make_shared<SonnexCell>(std::move(state)));
  return {};
}

}  // namespace tevra::autocorrect
