/*
 * Checks the embedded front end against its source files, and the answers given to requests for
 * it. A request path becomes a lookup key, falls back to the index page when nothing matches, and
 * the entry found is decompressed; for a page, nonce placeholders are then filled and the policy
 * is extended with hashes and those same nonces. Expected hashes are recomputed here from the
 * source files. Small hand-made stores cover damaged entries, a missing index page and failing
 * nonces. The compression used for them follows the same build switch as the included library.
 */
#include "platform/shell/assets.hpp"

#ifdef TEVRA_ASSETS_ZLIB
#include <zlib.h>
#else
#include <brotli/encode.h>
#endif
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <regex>
#include <set>

#include "app_config/config.hpp"
#include "app_config/context.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::platform::shell {
namespace {
namespace fs = std::filesystem;

const fs::path kFrontend = TEVRA_FRONTEND_DIR;

// Built once and shared; the tests just read it.
const AssetStore& store() {
  static const AssetStore s = app_config::embedded_asset_store();
  return s;
}
// Keys start with a slash, and joining an absolute path would discard kFrontend, so the root is
// taken off first.
std::string source(std::string_view path) { return testing::read_file(kFrontend / fs::path(path).relative_path()); }
std::string base_csp() { return app_config::content_security_policy(); }

// The data stored as the build's generator stores it.
#ifdef TEVRA_ASSETS_ZLIB
std::string compress(std::string_view data) {
  // size goes in as the buffer's capacity, the worst case for this input, and comes back as the
  // number of bytes written.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), 5),
            Z_OK);
  // Cuts off the unused end of the buffer. Left in place, those bytes would count as stored data,
  // and data after the end of a stream is reported as corrupt.
  out.resize(size);
  return out;
}
#else
std::string compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  // In as the capacity, out as the length written; the resize below depends on it.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}
#endif

// The hash of the bytes as they are, CR LF included.
std::string expected_hash_raw(const std::string& text) {
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  char b64[45];
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64), digest, 32);
  return "'sha256-" + std::string(b64) + "'";
}

// The hash a browser computes for a script, done here without the generator's code.
std::string expected_hash(std::string text) {
  // Replaces CR LF pairs; a CR on its own stays.
  return expected_hash_raw(std::regex_replace(text, std::regex("\r\n"), "\n"));
}

std::vector<std::string> hash_texts(const std::vector<HashSource>& hashes) {
  std::vector<std::string> out;
  for (const auto& h : hashes) out.emplace_back(h.text);
  return out;
}

// The sources of one directive of a policy text.
std::vector<std::string> directive(const std::string& csp, const std::string& name) {
  // Cuts the policy at "; " and then splits each part at white space. For "default-src 'self';
  // style-src 'self'" and the name style-src, the second part gives one source, 'self'. A
  // directive that is absent and one without sources both give an empty list.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= csp.size()) {
    auto end = csp.find("; ", start);
    parts.push_back(csp.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The last directive has no separator after it, so its part is already stored when the loop
    // ends.
    if (end == std::string::npos) break;
    start = end + 2;
  }
  for (const auto& p : parts) {
    std::istringstream words(p);
    std::vector<std::string> tokens{std::istream_iterator<std::string>(words), {}};
    // The whole first word is compared, so script-src does not pick up a longer name such as
    // script-src-elem.
    if (!tokens.empty() && tokens.front() == name) return {tokens.begin() + 1, tokens.end()};
  }
  return {};
}

TEST(EmbeddedAssets, TableHoldsEveryFrontEndFileInOctetOrder) {
  // std::set orders strings by unsigned byte value, which is the order expected of the table.
  // generic_string writes forward slashes on each system, as the keys do.
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(kFrontend))
    if (e.is_regular_file()) files.insert("/" + fs::relative(e.path(), kFrontend).generic_string());
  std::vector<std::string> keys;
  for (const auto& e : store().iterate()) keys.emplace_back(e.path);
  EXPECT_EQ(keys.size(), 29u);  // the 34 of the real front end minus the five model files
  EXPECT_EQ(keys, std::vector<std::string>(files.begin(), files.end()));
  for (const auto& key : keys) {
    auto bytes = store().get(key);
    ASSERT_TRUE(bytes) << key;
    // Pages are left out because their stored form can differ from the source: inline styles gain
    // a nonce placeholder.
    if (!key.ends_with(".html")) {
      EXPECT_EQ(*bytes, source(key)) << key;
    }
  }
}

TEST(EmbeddedAssets, NineGlobalScriptHashesInPathOrder) {
  const auto globals = store().global_hashes();
  ASSERT_EQ(globals.size(), 9u);
  std::vector<std::string> scripts;
  for (const auto& e : store().iterate())
    if (e.path.ends_with(".js") || e.path.ends_with(".mjs")) scripts.emplace_back(e.path);
  // Both sizes are asserted before the loop, which uses one index for the two lists: hash i
  // belongs to script i in path order.
  ASSERT_EQ(scripts.size(), 9u);
  EXPECT_EQ(scripts.front(), "/assets/index-23fRMIQb.js");
  EXPECT_EQ(scripts.back(), "/audio-processor.js");
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(globals[i].kind, HashKind::script);
    // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make
    // 53.
    EXPECT_EQ(globals[i].text.size(), 53u);
    EXPECT_EQ(globals[i].text, expected_hash(source(scripts[i]))) << scripts[i];
  }
}

TEST(EmbeddedAssets, AudioProcessorIsHashedWithLfLineEnds) {
  const std::string raw = source("/audio-processor.js");
  // Without a CR LF in the source the two hashes below would be equal and the test would prove
  // nothing.
  ASSERT_NE(raw.find("\r\n"), std::string::npos);
  EXPECT_EQ(*store().get("/audio-processor.js"), raw);  // stored as written
  std::string lf = raw;
  lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
  // This script comes last in path order, so its hash is the last global one.
  EXPECT_EQ(store().global_hashes().back().text, expected_hash(lf));
  EXPECT_NE(store().global_hashes().back().text, expected_hash_raw(raw));
}

TEST(EmbeddedAssets, PageHashTableListsTheInlineScriptsOfEachPage) {
  // pages() counts a page's own inline scripts, while hashes() puts the nine global ones in front
  // of them: 9 + 0 for the index and 9 + 1 for the popup. A path that is not a page, such as the
  // logo, still gets the nine.
  std::map<std::string, std::size_t> counts;
  for (const auto& p : store().pages()) counts[std::string(p.page)] = p.hashes.size();
  EXPECT_EQ(counts, (std::map<std::string, std::size_t>{{"/guides/Guide_TevraDictee_LITE.html", 1},
                                                        {"/guides/Guide_TevraDictee_PRO.html", 0},
                                                        {"/index.html", 0},
                                                        {"/popup.html", 1}}));
  const std::string popup = source("/popup.html");
  // 8 is the length of "<script>", so the text starts right after the tag. The page must use the
  // tag without attributes.
  auto open = popup.find("<script>") + 8;
  auto inline_script = popup.substr(open, popup.find("</script>", open) - open);
  EXPECT_EQ(store().hashes("/popup.html").back().text, expected_hash(inline_script));
  EXPECT_EQ(store().hashes("/index.html").size(), 9u);
  EXPECT_EQ(store().hashes("/popup.html").size(), 10u);
  EXPECT_EQ(store().hashes("/logo.png").size(), 9u);
}

TEST(EmbeddedAssets, InlineStylesCarryTheNoncePlaceholder) {
  for (const char* page : {"/popup.html", "/guides/Guide_TevraDictee_LITE.html", "/guides/Guide_TevraDictee_PRO.html"}) {
    std::string expected = source(page);
    // One replacement is made, so each of these pages is expected to hold a single bare style tag.
    // The index page has none and stays as it is.
    expected.replace(expected.find("<style>"), 7, "<style nonce=\"__LUVEX_STYLE_NONCE__\">");
    EXPECT_EQ(*store().get(page), expected) << page;
  }
  EXPECT_EQ(*store().get("/index.html"), source("/index.html"));
}

TEST(EmbeddedAssets, IdenticalImagesShareOneStoredCopy) {
  for (auto [a, b] : {std::pair{"/guides/img/app-dictee-pro.png", "/guides/img/demo-dictee-lite.png"},
                      std::pair{"/guides/img/demo-dictation.png", "/guides/img/demo-dictation-word.png"}}) {
    // Equal pointers show one stored copy, which equal contents alone would not. The last check
    // makes sure that different images are kept apart.
    EXPECT_EQ(store().find(a)->stored.data(), store().find(b)->stored.data());
    EXPECT_EQ(store().get(a), store().get(b));
  }
  EXPECT_NE(store().find("/guides/img/app-dictee-lite.png")->stored.data(),
            store().find("/guides/img/app-dictee-pro.png")->stored.data());
}

TEST(EmbeddedAssets, PagesThatLoadFindEveryFileTheyReference) {
  // The closing quote must follow directly, so references with a query or a fragment are passed
  // over.
  const std::regex ref(R"re((?:src|href)="([^"#?]+)")re");
  for (const char* page : {"/index.html", "/popup.html", "/guides/Guide_TevraDictee_LITE.html",
                           "/guides/Guide_TevraDictee_PRO.html"}) {
    const std::string html = source(page);
    for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it) {
      std::string target = (*it)[1];
      if (target == "/vite.svg") continue;  // linked by the index page, absent on purpose
      // A relative reference is resolved against its page's folder: img/a.png in a page under
      // /guides becomes /guides/img/a.png.
      if (!target.starts_with("/")) target = fs::path(page).parent_path().generic_string() + "/" + target;
      EXPECT_TRUE(store().find(target)) << page << " -> " << target;
    }
  }
}

TEST(AssetServing, PathsAndFallbacks) {
  struct Case {
    const char* request;
    const char* served;
  };
  // %70 decodes to 'p', a missing ".html" is supplied, a backslash counts as a slash and one
  // trailing slash is dropped. Case matters, so /Popup.html falls back to the index page, as does
  // the folder /guides/, which has no page of its own.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/vite.svg", "/index.html"},
      {"/popup.html", "/popup.html"},
      {"popup.html", "/popup.html"},
      {"/popup.html/", "/popup.html"},
      {"/%70opup.html", "/popup.html"},
      {"/guides/Guide_TevraDictee_PRO", "/guides/Guide_TevraDictee_PRO.html"},
      {"/guides\\Guide_TevraDictee_PRO.html", "/guides/Guide_TevraDictee_PRO.html"},
      {"/guides/", "/index.html"},
      {"/Popup.html", "/index.html"},
      {"/assets/index-Bpsub0O1.css", "/assets/index-Bpsub0O1.css"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(store(), base_csp(), c.request);
    ASSERT_TRUE(served) << c.request << ": " << served.error().text;
    EXPECT_EQ(served->path, c.served) << c.request;
  }
}

// An incomplete or non-hexadecimal escape stays as written. Decoded bytes that are not UTF-8
// become U+FFFD, and the cut-off sequence E2 82 becomes one such character, not two. A path with
// nothing but slashes leads to the index page.
TEST(AssetServing, LookupKeys) {
  EXPECT_EQ(asset_key_for_url_path("/a%20b/"), "/a b");
  EXPECT_EQ(asset_key_for_url_path("/%zz%4"), "/%zz%4");
  EXPECT_EQ(asset_key_for_url_path("/%FF.html"), "/\xEF\xBF\xBD.html");
  EXPECT_EQ(asset_key_for_url_path("/%C3%A9t%C3%A9"), "/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(asset_key_for_url_path("/%E2%82x"), "/\xEF\xBF\xBDx");
  EXPECT_EQ(asset_key_for_url_path("//"), "/index.html");
}

TEST(AssetServing, PagesGetThePolicyWithTheirHashesAndFreshNonces) {
  auto index = serve_asset(store(), base_csp(), "/");
  ASSERT_TRUE(index && index->csp);
  const auto base_script = directive(base_csp(), "script-src");
  auto script = directive(*index->csp, "script-src");
  // The configured sources come first and unchanged, followed by the nine global hashes. The index
  // page has no inline style, so its style-src gains nothing.
  ASSERT_EQ(script.size(), base_script.size() + 9);
  EXPECT_EQ(std::vector<std::string>(script.begin(), script.begin() + base_script.size()), base_script);
  EXPECT_EQ(std::vector<std::string>(script.begin() + base_script.size(), script.end()), hash_texts(store().hashes("/index.html")));
  EXPECT_EQ(directive(*index->csp, "style-src"), directive(base_csp(), "style-src"));
  EXPECT_EQ(index->body, source("/index.html"));

  int n = 0;
  // A counting source makes the nonces predictable. The popup has one placeholder, so the tag and
  // the policy must both show the first value drawn.
  NonceSource counter = [&] { return std::optional<std::string>("nonce" + std::to_string(++n)); };
  auto popup = serve_asset(store(), base_csp(), "/popup.html", counter);
  ASSERT_TRUE(popup && popup->csp);
  EXPECT_EQ(directive(*popup->csp, "script-src").size(), base_script.size() + 10);
  auto style = directive(*popup->csp, "style-src");
  EXPECT_EQ(style.back(), "'nonce-nonce1'");
  EXPECT_NE(popup->body.find("<style nonce=\"nonce1\">"), std::string::npos);
  EXPECT_EQ(popup->body.find("__LUVEX_STYLE_NONCE__"), std::string::npos);
  // Untouched directives stay exactly as configured.
  EXPECT_EQ(directive(*popup->csp, "connect-src"), directive(base_csp(), "connect-src"));
  // Pins the number of separators, so a directive added by mistake would show.
  EXPECT_EQ(std::count(popup->csp->begin(), popup->csp->end(), ';'), 7);

  // No source is passed here, so the default one draws the nonces, and two requests for the same
  // page must not share one.
  auto again = serve_asset(store(), base_csp(), "/popup.html");
  auto third = serve_asset(store(), base_csp(), "/popup.html");
  EXPECT_NE(directive(*again->csp, "style-src").back(), directive(*third->csp, "style-src").back());
  EXPECT_EQ(directive(*again->csp, "style-src").back().size(), std::string("'nonce-'").size() + 24);
}

TEST(AssetServing, ScriptsAndStylesGetNoPolicy) {
  for (const char* path : {"/assets/index-23fRMIQb.js", "/assets/index-Bpsub0O1.css", "/audio-processor.js",
                           "/assets/pdf.worker-xSiVJ7U_.mjs", "/logo.png"}) {
    // A policy goes with pages; scripts, styles and images are served without one.
    auto served = serve_asset(store(), base_csp(), path);
    ASSERT_TRUE(served);
    EXPECT_FALSE(served->csp) << path;
  }
}

// A small store of our own, for the cases the embedded front end does not hold.
struct Fixture {
  std::vector<std::string> data;
  std::vector<AssetEntry> entries;
  std::vector<HashSource> globals{{HashKind::script, "'sha256-global'"}};
  std::vector<HashSource> page_hashes{{HashKind::style, "'sha256-style'"}};
  std::vector<PageHashes> pages;

  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    data.reserve(files.size());
    for (auto& [path, stored] : files) data.push_back(stored);
    // The final 0 is the size hint, so these entries are decompressed without knowing their
    // length.
    for (std::size_t i = 0; i < files.size(); ++i)
      entries.push_back({files[i].first, {reinterpret_cast<const std::uint8_t*>(data[i].data()), data[i].size()}, 0});
    pages.push_back({"/page.html", page_hashes});
  }
  AssetStore store() const { return AssetStore(entries, globals, pages); }
};

TEST(AssetServing, EveryPlaceholderOccurrenceGetsItsOwnNonce) {
  Fixture f({{"/page.html", compress("<script nonce=\"__LUVEX_SCRIPT_NONCE__\">a()</script>"
                                     "<style nonce=\"__LUVEX_STYLE_NONCE__\"></style>"
                                     "<style nonce=\"__LUVEX_STYLE_NONCE__\"></style>")}});
  int n = 0;
  // The script takes n1 and the styles n2 and n3. style-src exists and is extended, first with the
  // page's style hash and then with both nonces. The policy has no script-src, so one is appended
  // with the global hash and n1, and default-src stays as it was.
  auto served = serve_asset(f.store(), "default-src 'self'; style-src 'self'", "/page.html",
                            [&] { return std::optional<std::string>("n" + std::to_string(++n)); });
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "<script nonce=\"n1\">a()</script><style nonce=\"n2\"></style><style nonce=\"n3\"></style>");
  EXPECT_EQ(*served->csp,
            "default-src 'self'; style-src 'self' 'sha256-style' 'nonce-n2' 'nonce-n3'; "
            "script-src 'sha256-global' 'nonce-n1'");
}

// The request fails as a whole; no page goes out with its placeholder left in.
TEST(AssetServing, ANonceThatCannotBeDrawnFailsTheRequest) {
  Fixture f({{"/page.html", compress("<style nonce=\"__LUVEX_STYLE_NONCE__\"></style>")}});
  auto served = serve_asset(f.store(), "style-src 'self'", "/page.html", [] { return std::optional<std::string>(); });
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().kind, ServeError::Kind::no_nonce);
}

TEST(AssetServing, ACorruptEntryFailsItsRequestAndIsLogged) {
  testing::TempDir dir;
  // Sends the log into the temporary folder, where it is read back below. It has to be set before
  // the failing request writes its line.
  testing::ScopedEnv env("LOCALAPPDATA", dir.path().string());
  std::string good = compress("<p>index</p>");
  // Three kinds of damage: bytes that are no stream at all, a complete stream with extra bytes
  // after it, and a stream short of its last two bytes. The intact index entry shows that damage
  // to the others does not spread.
  Fixture f({{"/broken.js", "not brotli at all"},
             {"/index.html", good},
             {"/trailing.js", compress("x") + "junk"},
             {"/truncated.js", good.substr(0, good.size() - 2)}});
  const AssetStore s = f.store();
  EXPECT_EQ(s.get("/broken.js").error(), AssetError::corrupt);
  EXPECT_EQ(s.get("/trailing.js").error(), AssetError::corrupt);
  EXPECT_EQ(s.get("/truncated.js").error(), AssetError::corrupt);
  EXPECT_EQ(s.get("/absent.js").error(), AssetError::missing);
  EXPECT_EQ(*s.get("/index.html"), "<p>index</p>");

  // An index page is available, yet it is not served instead: the fallback is for unknown paths,
  // not for entries that cannot be read.
  auto served = serve_asset(s, "", "/broken.js");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().kind, ServeError::Kind::corrupt);
  EXPECT_EQ(served.error().text, "embedded asset /broken.js could not be decompressed");
  const std::string log = testing::read_file(dir.path() / "tevra-dictation-app" / "debug.log");
  EXPECT_NE(log.find("[ASSETS] /broken.js illisible"), std::string::npos) << log;
}

// The fallback itself needs an index page; without one the error names the path that was asked
// for.
TEST(AssetServing, WithoutAnIndexPageAnUnknownPathFails) {
  Fixture f({{"/a.js", compress("a")}});
  auto served = serve_asset(f.store(), "", "/missing");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().kind, ServeError::Kind::not_found);
  EXPECT_EQ(served.error().text, "no embedded asset for /missing");
}

TEST(AssetStore, DecompressesWithOrWithoutASizeHint) {
  // With a hint of 10 the output must grow far past the first guess to reach 300000 bytes. Empty
  // input is a failure, not an empty file.
  const std::string big(300000, 'z');
  const std::string stored = compress(big);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size());
  EXPECT_EQ(decompress_asset(bytes, 0), big);
  EXPECT_EQ(decompress_asset(bytes, big.size()), big);
  EXPECT_EQ(decompress_asset(bytes, 10), big);  // a wrong hint costs time, not the result
  EXPECT_EQ(decompress_asset({}, 0), std::nullopt);
}

}  // namespace
}  // namespace tevra::platform::shell
