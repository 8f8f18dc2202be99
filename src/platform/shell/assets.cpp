/*
 * Looks up embedded front-end files by path, decompresses them and prepares HTML pages with a
 * matching content security policy. A request enters at serve_asset, which turns the URL path into
 * a table key, tries that key and some fallbacks through AssetStore::get, and stops at the first
 * entry found. For HTML it then gathers the page's hashes, replaces nonce placeholders in the body
 * and adds both to the base policy, so body and policy must be delivered together. The store only
 * views its tables and keeps no decompressed data between calls. Decompression uses zlib or
 * Brotli, chosen at build time, under the same contract.
 */
#include "platform/shell/assets.hpp"

#ifdef TEVRA_ASSETS_ZLIB
#include <zlib.h>
#else
#include <brotli/decode.h>
#endif
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "vocabulary/utf8.hpp"
#include "vocabulary/hex.hpp"
#include "core/logs.hpp"
#include "core/panic.hpp"
#include "platform/env.hpp"

namespace tevra::platform::shell {
namespace {

// Binary search, so the items must be sorted by the same key that key_of returns. The result
// points into the caller's table, not to a copy.
template <typename T, typename Key>
const T* find_sorted(std::span<const T> items, std::string_view key, Key key_of) {
  auto it = std::lower_bound(items.begin(), items.end(), key,
                             [&](const T& item, std::string_view k) { return key_of(item) < k; });
  // lower_bound gives the first key not less than the wanted one, which may be a greater key or
  // the end; only equality counts as a hit.
  if (it == items.end() || key_of(*it) != key) return nullptr;
  return &*it;
}

template <typename T, typename Key>
bool strictly_sorted(std::span<const T> items, Key key_of) {
  // Looks for a neighbouring pair that is out of order or equal; using >= rather than > is what
  // rejects duplicates.
  return std::adjacent_find(items.begin(), items.end(),
                            [&](const T& a, const T& b) { return key_of(a) >= key_of(b); }) == items.end();
}

// "%XY" becomes the byte; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The bound requires both digits to be present: "%41" at the end of the text decodes to "A",
    // while "%4" is copied unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex::digit_value(in[i + 1]), lo = hex::digit_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The base policy with sources added to script-src and style-src. Other directives are kept as
// written; a directive that gets nothing stays as configured.
std::string extend_policy(std::string_view base, const std::vector<std::string>& script_sources,
                          const std::vector<std::string>& style_sources) {
  // For example, "default-src 'self'; script-src 'self'" with script source 'nonce-x' and style
  // source 'nonce-y' becomes "default-src 'self'; script-src 'self' 'nonce-x'; style-src
  // 'nonce-y'".
  std::vector<std::string> directives;
  bool script_seen = false, style_seen = false;
  auto append_sources = [](std::string& directive, const std::vector<std::string>& sources) {
    for (const auto& s : sources) directive += " " + s;
  };
  while (!base.empty()) {
    auto semi = base.find(';');
    auto part = trim(base.substr(0, semi));
    // Without a further semicolon the rest becomes empty, which ends the loop after this last
    // directive.
    base = semi == std::string_view::npos ? std::string_view{} : base.substr(semi + 1);
    if (part.empty()) continue;
    std::string directive(part);
    auto name = part.substr(0, part.find(' '));
    if (name == "script-src") {
      append_sources(directive, script_sources);
      script_seen = true;
    } else if (name == "style-src") {
      append_sources(directive, style_sources);
      style_seen = true;
    }
    directives.push_back(std::move(directive));
  }
  // A directive absent from the base is created only when there is something to put in it; an
  // empty script-src would block all scripts.
  if (!script_seen && !script_sources.empty()) {
    directives.emplace_back("script-src");
    append_sources(directives.back(), script_sources);
  }
  if (!style_seen && !style_sources.empty()) {
    directives.emplace_back("style-src");
    append_sources(directives.back(), style_sources);
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

// Replaces every occurrence of `placeholder` by its own fresh nonce and collects the sources.
bool fill_nonces(std::string& body, std::string_view placeholder, const NonceSource& nonce,
                 std::vector<std::string>& sources) {
  std::size_t pos = 0;
  while ((pos = body.find(placeholder, pos)) != std::string::npos) {
    // An empty NonceSource counts as a failure, but only once a placeholder is found; a body
    // without placeholders succeeds without asking for a nonce.
    auto value = nonce ? nonce() : std::nullopt;
    if (!value) return false;
    body.replace(pos, placeholder.size(), *value);
    // Continues after the inserted value, so the nonce's own text is never searched. On failure
    // the body may already be partly filled, and the caller must drop it.
    pos += value->size();
    sources.push_back("'nonce-" + *value + "'");
  }
  return true;
}

}  // namespace

AssetStore::AssetStore(std::span<const AssetEntry> entries, std::span<const HashSource> global_hashes,
                       std::span<const PageHashes> pages)
    : entries_(entries), global_hashes_(global_hashes), pages_(pages) {
  // find and hashes rely on binary search, which could miss existing entries in an unsorted table,
  // so a bad table stops the program at construction.
  if (!strictly_sorted(entries_, [](const AssetEntry& e) { return e.path; }) ||
      !strictly_sorted(pages_, [](const PageHashes& p) { return p.page; }))
    core::panic("embedded asset tables must be sorted by path without duplicates");
}

const AssetEntry* AssetStore::find(std::string_view path) const {
  return find_sorted(entries_, path, [](const AssetEntry& e) { return e.path; });
}

std::expected<std::string, AssetError> AssetStore::get(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (!entry) return std::unexpected(AssetError::missing);
  auto bytes = decompress_asset(entry->stored, entry->size_hint);
  if (!bytes) return std::unexpected(AssetError::corrupt);
  return std::move(*bytes);
}

// Returns copies of the HashSource items, though their text still views the constant tables. A
// page without its own entry gets just the global ones.
std::vector<HashSource> AssetStore::hashes(std::string_view page) const {
  std::vector<HashSource> out(global_hashes_.begin(), global_hashes_.end());
  if (const PageHashes* own = find_sorted(pages_, page, [](const PageHashes& p) { return p.page; }))
    out.insert(out.end(), own->hashes.begin(), own->hashes.end());
  return out;
}

#ifdef TEVRA_ASSETS_ZLIB
std::optional<std::string> decompress_asset(std::span<const std::uint8_t> stored, std::size_t size_hint) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  // The guard is created only after inflateInit succeeded, and it releases zlib's state on every
  // return below.
  std::unique_ptr<z_stream, decltype(&inflateEnd)> owned(&stream, &inflateEnd);
  // The spare byte leaves room for inflate to report the stream's end without growing the buffer.
  // Without a hint, 1000 stored bytes start at 4096 and 3000 start at 6000. A wrong hint costs
  // only memory or extra growth.
  std::string out(size_hint != 0 ? size_hint + 1 : std::max<std::size_t>(stored.size() * 2, 4096), '\0');
  // zlib counts in 32 bits: a larger file is handed over in pieces.
  constexpr std::size_t kPiece = 1u << 30;
  const std::uint8_t* next_in = stored.data();
  std::size_t left_in = stored.size();
  std::size_t total = 0;
  for (;;) {
    // Guarantees room for output on every pass. The write pointer is recomputed from total below
    // because resizing may move the buffer.
    if (total == out.size()) out.resize(out.size() * 2);
    if (stream.avail_in == 0 && left_in > 0) {
      const std::size_t piece = std::min(left_in, kPiece);
      stream.next_in = const_cast<Bytef*>(next_in);
      stream.avail_in = static_cast<uInt>(piece);
      next_in += piece;
      left_in -= piece;
    }
    const std::size_t room = std::min(out.size() - total, kPiece);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + total);
    stream.avail_out = static_cast<uInt>(room);
    const int result = inflate(&stream, Z_NO_FLUSH);
    // The room offered minus what inflate left unused is the number of bytes written in this pass.
    total += room - stream.avail_out;
    if (result == Z_STREAM_END) break;
    // No progress: with room left to write, the input ran out before the stream's end.
    if (result == Z_BUF_ERROR && stream.avail_out == 0) continue;
    if (result != Z_OK) return std::nullopt;
  }
  // Bytes after the stream's end: not this file.
  if (stream.avail_in != 0 || left_in != 0) return std::nullopt;
  out.resize(total);
  return out;
}
#else
std::optional<std::string> decompress_asset(std::span<const std::uint8_t> stored, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // With a right hint the output is allocated once (one spare byte lets the decoder see the end);
  // without one it starts at twice the stored size and doubles.
  std::string out(size_hint != 0 ? size_hint + 1 : std::max<std::size_t>(stored.size() * 2, 4096), '\0');
  std::size_t total = 0;
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  BrotliDecoderResult result;
  do {
    // The decoder stopped for lack of output space, so the buffer doubles before it resumes; input
    // position and decoder state carry over between passes.
    if (total == out.size()) out.resize(out.size() * 2);
    std::size_t avail_out = out.size() - total;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + total;
    result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    total = out.size() - avail_out;
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // A truncated stream, a damaged one, or bytes after its end: not this file.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(total);
  return out;
}
#endif

std::optional<std::string> random_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  // 16 bytes encode to 24 Base64 characters, and EVP_EncodeBlock adds a terminating NUL that its
  // returned length leaves out.
  char text[25];
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), bytes, sizeof bytes);
  return std::string(text, static_cast<std::size_t>(n));
}

std::string asset_key_for_url_path(std::string_view url_path) {
  // Runs before decoding, so only a literal trailing slash is dropped: "/docs/" gives "/docs",
  // while "/docs%2F" gives "/docs/".
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  std::string path = tevra::replace_invalid_utf8(percent_decode(url_path));
  if (path.starts_with('/')) path.erase(0, 1);
  // The root path "/" is empty by now and maps to "/index.html".
  if (path.empty()) path = "index.html";
  std::replace(path.begin(), path.end(), '\\', '/');
  return "/" + path;
}

std::expected<ServedAsset, ServeError> serve_asset(const AssetStore& store, std::string_view base_csp,
                                                    std::string_view url_path, const NonceSource& nonce) {
  const std::string key = asset_key_for_url_path(url_path);
  // The order decides which file wins: "/docs" tries "/docs", "/docs.html", "/docs/index.html" and
  // finally "/index.html". That last entry also answers unknown paths, so not_found arises only
  // when the table lacks it too.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    auto bytes = store.get(candidate);
    // Only a missing entry moves on to the next candidate; a corrupt one ends the request below.
    if (!bytes && bytes.error() == AssetError::missing) continue;
    if (!bytes) {
      core::append_debug_log("[ASSETS] " + candidate + " illisible (décompression impossible) : requête refusée");
      return std::unexpected(
          ServeError{ServeError::Kind::corrupt, "embedded asset " + candidate + " could not be decompressed"});
    }
    ServedAsset served{candidate, std::move(*bytes), std::nullopt};
    if (candidate.ends_with(".html")) {
      std::vector<std::string> script_sources, style_sources;
      // Hashes are looked up by the key that answered, not by the requested path, so a fallback
      // page gets its own hashes.
      for (const auto& h : store.hashes(candidate))
        (h.kind == HashKind::script ? script_sources : style_sources).emplace_back(h.text);
      // Both calls edit the body and append to the source lists, so they must come before the
      // policy is built. If either fails, the page is not served at all.
      if (!fill_nonces(served.body, kScriptNoncePlaceholder, nonce, script_sources) ||
          !fill_nonces(served.body, kStyleNoncePlaceholder, nonce, style_sources))
        return std::unexpected(
            ServeError{ServeError::Kind::no_nonce, "unable to generate a content security policy nonce"});
      served.csp = extend_policy(base_csp, script_sources, style_sources);
    }
    return served;
  }
  return std::unexpected(ServeError{ServeError::Kind::not_found, "no embedded asset for " + std::string(url_path)});
}

}  // namespace tevra::platform::shell
