#include "files/local_files.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "vocabulary/utf8.hpp"
#include "vocabulary/utf8_path.hpp"
#include "files/error_reply.hpp"
#include "platform/system/documents.hpp"
#include "types/text_helpers.hpp"

namespace tevra::files {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(error_reply_json(message)); }

std::uint64_t in_mebibytes(std::uint64_t bytes) { return bytes / kMebibyte; }

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// CON, PRN, AUX, NUL, COM0-COM9 and LPT0-LPT9 (the superscript digits too), in any case: the
// names Windows keeps for its devices.
bool is_device_name(std::u32string_view stem) {
  std::string folded;
  for (const char32_t c : stem) {
    if (c >= U'a' && c <= U'z') folded += static_cast<char>(c - U'a' + U'A');
    else if (c < 0x80) folded += static_cast<char>(c);
    else if (c == U'\u00B9' || c == U'\u00B2' || c == U'\u00B3') folded += '1';  // any digit stands for them
    else return false;
  }
  if (folded == "CON" || folded == "PRN" || folded == "AUX" || folded == "NUL") return true;
  return folded.size() == 4 && (folded.starts_with("COM") || folded.starts_with("LPT")) && folded[3] >= '0' &&
         folded[3] <= '9';
}

// Why Windows would not keep a file under this path as it is written, read on every system (the
// paths come from the front end, for Windows): a name ending in a dot or a space names another
// file (Windows drops them), a colon past the drive names a hidden stream of a file ("a.txt:x"),
// and a device name opens the device. Nothing when every name is kept.
std::optional<std::string> windows_path_fault(std::string_view path) {
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  std::size_t seen = 0;  // names before this one, the empty ones aside
  std::string_view first;
  for (const std::string_view name : names) {
    if (name.empty()) continue;
    const bool leading = seen == 0 || (seen == 1 && (first == "?" || first == "."));
    if (seen++ == 0) first = name;
    if (name == "." || name == ".." || (leading && name == "?")) continue;
    const bool drive = name.size() == 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (leading && drive) continue;
    if (name.back() == '.' || name.back() == ' ')
      return fmt::format("« {} » finit par un point ou une espace, que Windows retire", name);
    if (name.find(':') != std::string_view::npos)
      return fmt::format("« {} » contient « : », qui désigne sous Windows un flux caché d'un autre fichier", name);
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    if (is_device_name(utf8::decode(stem))) return fmt::format("« {} » est un nom de périphérique de Windows", name);
  }
  return std::nullopt;
}


// A name split at its last dot, unless that dot is its first character.
std::pair<std::string_view, std::optional<std::string_view>> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string numbered(std::string_view stem, const std::optional<std::string_view>& ext, std::int64_t n) {
  return ext ? fmt::format("{}-{}.{}", stem, n, *ext) : fmt::format("{}-{}", stem, n);
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The character of byte `b` (U+0000 to U+00FF) as a quoted, escaped literal.
std::string quoted_byte(unsigned char b) {
  std::string inner;
  switch (b) {
    case '\0': inner = "\\0"; break;
    case '\t': inner = "\\t"; break;
    case '\n': inner = "\\n"; break;
    case '\r': inner = "\\r"; break;
    case '\'': inner = "\\'"; break;
    case '\\': inner = "\\\\"; break;
    default:
      if (b < 0x20 || (b >= 0x7F && b < 0xA0)) {
        inner = fmt::format("\\u{{{:x}}}", b);
      } else {
        utf8::append(inner, b);
      }
  }
  return "'" + inner + "'";
}

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct Decoded {
  std::string bytes;   // at most the size limit
  std::uint64_t size = 0;  // every decoded byte, also those past the limit
};

// Lenient Base64: blanks and '=' are skipped wherever they stand, leftover bits dropped. Bytes
// past the size limit are counted, not kept, so a huge text costs no more than the limit.
std::expected<Decoded, unsigned char> decode_base64(std::string_view data) {
  Decoded out;
  out.bytes.reserve(std::min<std::uint64_t>(data.size() / 4 * 3 + 3, kDocumentSizeLimit));
  std::uint32_t bits = 0;
  int count = 0;
  for (const char ch : data) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=') continue;
    const int v = base64_value(c);
    if (v < 0) return std::unexpected(c);
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      if (out.size < kDocumentSizeLimit) out.bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
      ++out.size;
    }
  }
  return out;
}

// The last component of a path written by the front end; trailing separators do not count.
std::optional<std::string> last_component(std::string_view file_path) {
  fs::path::string_type text = path_from_utf8(file_path).native();
  // '/' separates on every system; Windows has its own besides.
  while (text.size() > 1 && (text.back() == fs::path::preferred_separator || text.back() == '/')) text.pop_back();
  const fs::path trimmed(text);
  const std::string name = path_to_utf8(trimmed.filename());
  if (name.empty() || name == "." || name == ".." || trimmed == trimmed.root_path()) return std::nullopt;
  return name;
}

}  // namespace

Result<void> check_windows_names(std::string_view file_path) {
  if (auto fault = windows_path_fault(file_path))
    return fail(fmt::format("Nom de fichier refusé ({}) : {}.", file_path, *fault));
  return {};
}

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

std::optional<std::string> path_text(const fs::path& path) {
  std::string text = path_to_utf8(path);
  if (!tevra::is_valid_utf8(text)) return std::nullopt;
  return text;
}

fs::path pseudonymisation_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / "tevra-pseudonymisation";
}

Result<void> prepare_pseudonymisation_folder(const fs::path& folder) {
  return platform::system::ensure_private_folder(folder);
}

std::string sanitize_file_name(std::string_view name) {
  std::u32string chars = utf8::decode(name);
  for (char32_t& c : chars) {
    if (!(is_alphanumeric(c) || c == U'-' || c == U'.' || c == U'_')) c = U'_';
  }
  // Windows drops dots from the end of a name: the file would land under another name than the
  // path returned.
  for (auto it = chars.rbegin(); it != chars.rend() && *it == U'.'; ++it) *it = U'_';
  // A device name opens the device, whatever extension follows it: the document would vanish.
  if (is_device_name(std::u32string_view(chars).substr(0, chars.find(U'.')))) chars.insert(chars.begin(), U'_');
  return utf8::encode(chars);
}

fs::path unique_file_path(const fs::path& folder, std::string_view name, std::int64_t unix_ms) {
  fs::path first = folder / path_from_utf8(name);
  if (!entry_exists(first)) return first;
  const auto [stem, ext] = split_extension(name);
  for (int n = 1; n <= 999; ++n) {
    fs::path candidate = folder / path_from_utf8(numbered(stem, ext, n));
    if (!entry_exists(candidate)) return candidate;
  }
  return folder / path_from_utf8(numbered(stem, ext, unix_ms));
}

std::expected<fs::path, std::error_code> claim_unique_path(const fs::path& folder, std::string_view name, Claim kind,
                                                           std::int64_t unix_ms) {
  const auto claim = [&](const fs::path& candidate) -> std::error_code {
    if (kind == Claim::file) return platform::system::create_file_exclusively(candidate);
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) return {};
    return ec ? ec : std::make_error_code(std::errc::file_exists);
  };
  const auto [stem, ext] = split_extension(name);
  for (int n = 0; n <= 1000; ++n) {
    fs::path candidate = folder / path_from_utf8(n == 0 ? std::string(name)
                                                 : n <= 999 ? numbered(stem, ext, n)
                                                            : numbered(stem, ext, unix_ms));
    const std::error_code ec = claim(candidate);
    if (!ec) return candidate;
    if (ec != std::errc::file_exists) return std::unexpected(ec);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> write_text_file(std::string_view file_path, std::string_view contents) {
  const auto name = last_component(file_path);
  if (!name || types::trim_unicode_whitespace(*name).empty())
    return fail(fmt::format("Chemin de fichier invalide : {}", file_path));
  if (auto kept = check_windows_names(file_path); !kept) return std::unexpected(kept.error());
  if (contents.size() > kDocumentSizeLimit)
    return fail(fmt::format("Fichier trop volumineux ({} Mo, maximum {} Mo).", in_mebibytes(contents.size()),
                            in_mebibytes(kDocumentSizeLimit)));
  const fs::path path = path_from_utf8(file_path);
  const fs::path parent = path.parent_path();
  std::error_code ec;
  // A FIFO or a device under that name would take the text elsewhere, or wait for a reader for
  // ever; a folder keeps the system's own refusal below.
  if (const auto status = fs::status(path, ec); !ec && fs::exists(status) && !fs::is_regular_file(status) &&
                                                !fs::is_directory(status))
    return fail(fmt::format("Ce chemin n'est pas un fichier : {}", file_path));
  ec.clear();
  if (!parent.empty() && !entry_exists(parent)) {
    fs::create_directories(parent, ec);
    if (ec) return fail(fmt::format("Dossier d'enregistrement indisponible ({}): {}", path_to_utf8(parent), os_error_text(ec)));
  }
  if (auto written = platform::system::write_file(path, contents); written)
    return fail(fmt::format("Écriture du fichier impossible ({}): {}", file_path, os_error_text(written)));
  return std::string(file_path);
}

Result<std::string> read_local_file_base64(std::string_view file_path) {
  // The same names would read another file, or a hidden stream, than the one named.
  if (auto kept = check_windows_names(file_path); !kept) return std::unexpected(kept.error());
  const fs::path path = path_from_utf8(file_path);
  const auto unreadable = [&](const std::error_code& ec) {
    return fail(fmt::format("Lecture du document impossible ({}): {}", file_path, os_error_text(ec)));
  };
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return unreadable(ec);
  if (!fs::is_regular_file(status)) return fail(fmt::format("Ce chemin n'est pas un fichier : {}", file_path));
  const auto too_large = [](std::uint64_t size) {
    return fail(fmt::format("Document trop volumineux ({} Mo, maximum {} Mo).", in_mebibytes(size),
                            in_mebibytes(kDocumentSizeLimit)));
  };
  const auto size = fs::file_size(path, ec);
  if (ec) return unreadable(ec);
  if (size > kDocumentSizeLimit) return too_large(size);
  // The stated size may be wrong (0 for the files of /proc, or a file that grew meanwhile): the
  // read stops past the limit on its own.
  auto bytes = platform::system::read_file(path, kDocumentSizeLimit);
  if (!bytes) return unreadable(bytes.error());
  if (bytes->size() > kDocumentSizeLimit) return too_large(bytes->size());
  return base64_encode(*bytes);
}

Result<std::string> write_temp_file_base64_in(const fs::path& folder, std::string_view file_name,
                                              std::string_view data, std::int64_t unix_ms) {
  const std::string name = sanitize_file_name(file_name);
  bool has_alphanumeric = false;
  for (char32_t c : utf8::decode(name)) has_alphanumeric = has_alphanumeric || is_alphanumeric(c);
  if (!has_alphanumeric) return fail(fmt::format("Nom de fichier invalide : {}", file_name));
  auto decoded = decode_base64(data);
  if (!decoded)
    return fail(fmt::format("Contenu illisible ({}): {}", name,
                            fmt::format("caractère base64 invalide ({})", quoted_byte(decoded.error()))));
  if (decoded->size > kDocumentSizeLimit)
    return fail(fmt::format("Document pseudonymisé trop volumineux ({} Mo, maximum {} Mo).",
                            in_mebibytes(decoded->size), in_mebibytes(kDocumentSizeLimit)));
  if (auto ready = prepare_pseudonymisation_folder(folder); !ready)
    return fail(fmt::format("Dossier temporaire indisponible ({}): {}", path_to_utf8(folder), ready.error()));
  auto path = claim_unique_path(folder, name, Claim::file, unix_ms);
  if (!path) {
    const fs::path chosen = unique_file_path(folder, name, unix_ms);
    return fail(fmt::format("Écriture du document pseudonymisé impossible ({}): {}", path_to_utf8(chosen),
                            os_error_text(path.error())));
  }
  if (auto written = platform::system::write_file(*path, decoded->bytes, /*owner_only=*/true); written)
    return fail(fmt::format("Écriture du document pseudonymisé impossible ({}): {}", path_to_utf8(*path),
                            os_error_text(written)));
  auto text = path_text(*path);
  if (!text) return fail("Chemin temporaire illisible.");
  return *text;
}

Result<std::string> write_temp_file_base64(std::string_view file_name, std::string_view data, std::int64_t unix_ms) {
  return write_temp_file_base64_in(pseudonymisation_folder(), file_name, data, unix_ms);
}

}  // namespace tevra::files
