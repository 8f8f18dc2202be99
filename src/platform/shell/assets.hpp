#pragma once
// The embedded front end as the shell reaches it: a constant, path-sorted table of
// compressed files with the script hashes of the content security policy, and the
// serving rules by which web views get pages from it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tevra::platform::shell {

struct AssetEntry {
  std::string_view path;                 // absolute, "/..."
  std::span<const std::uint8_t> stored;  // one stream, as decompress_asset reads it
  std::size_t size_hint = 0;             // expected decompressed size, 0 when unknown
};

enum class HashKind { script, style };

struct HashSource {
  HashKind kind = HashKind::script;
  std::string_view text;  // "'sha256-<Base64>'"
};

struct PageHashes {
  std::string_view page;
  std::span<const HashSource> hashes;
};

enum class AssetError {
  missing,  // no entry has this path
  corrupt,  // the entry's bytes do not decompress
};

// A view over constant tables; the tables must outlive the store.
class AssetStore {
 public:
  // `entries` and `pages` must be sorted by path in octet order, without duplicates.
  AssetStore(std::span<const AssetEntry> entries, std::span<const HashSource> global_hashes,
             std::span<const PageHashes> pages);

  // The decompressed bytes of the entry whose path equals `path`, decompressed anew on every call.
  std::expected<std::string, AssetError> get(std::string_view path) const;
  // Every entry with its bytes as stored.
  std::span<const AssetEntry> iterate() const { return entries_; }
  // The global script hashes, then the page's own ones.
  std::vector<HashSource> hashes(std::string_view page) const;

  const AssetEntry* find(std::string_view path) const;
  std::span<const HashSource> global_hashes() const { return global_hashes_; }
  std::span<const PageHashes> pages() const { return pages_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const HashSource> global_hashes_;
  std::span<const PageHashes> pages_;
};

// Decompresses one complete stored file; nothing when the bytes are not exactly one valid stream.
// The files are Brotli streams, or zlib streams in a build made with TEVRA_ASSETS_ZLIB (the
// Windows build, for which Brotli is not built); the generator stores them the same way.
std::optional<std::string> decompress_asset(std::span<const std::uint8_t> stored, std::size_t size_hint = 0);

inline constexpr std::string_view kScriptNoncePlaceholder = "__LUVEX_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__LUVEX_STYLE_NONCE__";

struct ServedAsset {
  std::string path;                        // the table key that answered
  std::string body;                        // decompressed, nonces filled in
  std::optional<std::string> csp;          // only for ".html" entries
};

// A source of random nonce values (Base64 text); injectable for tests. Nothing on failure.
using NonceSource = std::function<std::optional<std::string>()>;
// 16 random bytes from the system's generator, in standard Base64.
std::optional<std::string> random_nonce();

// The table key a requested URL path is looked up under first.
std::string asset_key_for_url_path(std::string_view url_path);

struct ServeError {
  enum class Kind { not_found, corrupt, no_nonce };
  Kind kind;
  std::string text;
};

// Answers a web view's request for `url_path`. A corrupt entry is logged and fails the request
// (it is never answered with another page).
std::expected<ServedAsset, ServeError> serve_asset(const AssetStore& store, std::string_view base_csp,
                                                    std::string_view url_path,
                                                    const NonceSource& nonce = random_nonce);

}  // namespace tevra::platform::shell
