#include "autocorrect/sonnex_index.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::autocorrect {
namespace {

using Archive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

constexpr std::size_t kReadBlock = std::size_t{64} << 10;

std::string archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? std::string(text) : std::string("unknown archive error");
}

// Builds the map straight from the parser's events: the dictionary never exists twice in memory
// as a JSON tree and as the map.
class IndexReader {
 public:
  using json = nlohmann::json;
  explicit IndexReader(WordsByCode& out) : out_(out) {}

  bool null() { return wrong("null"); }
  bool boolean(bool) { return wrong("boolean"); }
  bool number_integer(json::number_integer_t) { return wrong("integer"); }
  bool number_unsigned(json::number_unsigned_t) { return wrong("integer"); }
  bool number_float(json::number_float_t, const json::string_t&) { return wrong("floating point number"); }
  bool binary(json::binary_t&) { return wrong("binary"); }
  bool string(json::string_t& value) {
    if (depth_ != 2) return wrong("string");
    words_->push_back(std::move(value));
    return true;
  }
  bool start_object(std::size_t) {
    if (depth_ != 0) return wrong("map");
    depth_ = 1;
    return true;
  }
  bool key(json::string_t& code) {
    auto [it, inserted] = out_.try_emplace(std::move(code));
    if (!inserted) it->second.clear();  // a repeated code: the last array counts
    words_ = &it->second;
    code_ = &it->first;
    return true;
  }
  bool end_object() {
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ != 1) return wrong("sequence");
    depth_ = 2;
    return true;
  }
  bool end_array() {
    depth_ = 1;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool wrong(std::string_view kind) {
    if (depth_ == 0) {
      error_ = fmt::format("invalid type: {}, expected a map of codes to arrays of words", kind);
    } else if (depth_ == 1) {
      error_ = fmt::format("invalid type: {}, expected an array of words for code \"{}\"", kind, *code_);
    } else {
      error_ = fmt::format("invalid type: {}, expected a word (string) for code \"{}\"", kind, *code_);
    }
    return false;
  }

  WordsByCode& out_;
  int depth_ = 0;
  std::vector<std::string>* words_ = nullptr;
  const std::string* code_ = nullptr;
  std::string error_;
};

Result<WordsByCode> parse_index(const std::string& text) {
  if (!platform::is_valid_utf8(text)) return std::unexpected(fmt::format("{} is not valid UTF-8", kSonnexMember));
  WordsByCode map;
  map.reserve(text.size() / 32);
  IndexReader reader(map);
  const bool ok = nlohmann::json::sax_parse(text, &reader);
  if (!ok) return std::unexpected(reader.error().empty() ? std::string("invalid JSON") : reader.error());
  return map;
}

Result<std::string> read_member(struct archive* a, struct archive_entry* entry) {
  std::string text;
  if (archive_entry_size_is_set(entry)) {
    const auto size = archive_entry_size(entry);
    if (size > 0 && static_cast<std::uint64_t>(size) > kMaxSonnexMemberBytes) {
      return std::unexpected(fmt::format("{} is larger than {} bytes", kSonnexMember, kMaxSonnexMemberBytes));
    }
    if (size > 0) text.reserve(static_cast<std::size_t>(size));
  }
  char block[kReadBlock];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, block, sizeof block);
    if (n < 0) return std::unexpected(archive_error(a));
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxSonnexMemberBytes) {
      return std::unexpected(fmt::format("{} is larger than {} bytes", kSonnexMember, kMaxSonnexMemberBytes));
    }
    text.append(block, static_cast<std::size_t>(n));
  }
  return text;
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
    if (name == nullptr || !platform::is_valid_utf8(name) || std::string_view(name) != kSonnexMember) continue;
    auto text = read_member(a.get(), entry);
    if (!text) return std::unexpected(std::move(text.error()));
    return parse_index(*text);
  }
  return std::unexpected(fmt::format("{} not found in archive", kSonnexMember));
}

SonnexState make_sonnex_state(WordsByCode words_by_code) {
  SonnexState state;
  state.codes.reserve(words_by_code.size());
  for (const auto& [code, words] : words_by_code) state.codes.push_back(code);
  state.words_by_code = std::move(words_by_code);
  return state;
}

Result<void> setup_sonnex_index(const platform::shell::AppHandle& app) {
  const std::filesystem::path path = app.resource_dir() / std::string(kSonnexArchive);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(std::string("Resource fr_sonnex_index.tar.gz not found"));
  const std::string text = path.string();
  if (!platform::is_valid_utf8(text)) return std::unexpected(std::string("Invalid path"));
  auto loaded = load_sonnex_index(text);
  if (!loaded) return std::unexpected(fmt::format("Failed to load sonnex index: {}", loaded.error()));
  auto state = make_sonnex_state(std::move(*loaded));
  std::fprintf(stderr, "[AUTOCORRECT] Sonnex index: %zu keys, %zu codes\n", state.words_by_code.size(),
               state.codes.size());
  app.manage(std::make_shared<SonnexCell>(std::move(state)));
  return {};
}

}  // namespace tevra::autocorrect
