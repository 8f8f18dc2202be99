// The generator run on a small front end of our own, for the page forms the stand-in front end
// does not hold.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include "platform/shell/assets.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::platform::shell {
namespace {
namespace fs = std::filesystem;

// Builds a source expression as a content security policy writes it. The text is hashed as given,
// so callers pass it with LF line ends. 32 digest bytes make 44 base64 characters, and
// EVP_EncodeBlock adds a NUL, hence 45.
std::string hash_of(std::string_view text) {
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  char b64[45];
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64), digest, 32);
  return "'sha256-" + std::string(b64) + "'";
}

// Binary mode keeps CR LF as written on each system. The stream is a temporary, closed at the end
// of the statement, so the file is complete before the generator reads it.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The generator's two output files read back: the C++ text, and the blob that its table rows point
// into.
struct Generated {
  std::string cpp, blob;
  struct Entry {
    std::size_t offset, stored, size;
  };
  std::map<std::string, Entry> entries;

  // Cuts the stored bytes out of the blob and decompresses them. Bad data gives a marker text, so
  // the comparison fails with a readable message; an unknown path throws.
  std::string content(const std::string& path) const {
    const Entry& e = entries.at(path);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(blob.data()) + e.offset, e.stored);
    return decompress_asset(bytes, e.size).value_or("<corrupt>");
  }
  // Takes the text from the first occurrence of the marker to the next "};" and collects its
  // script hashes in order. The marker has to be present, or substr throws.
  std::vector<std::string> hashes_after(const std::string& marker) const {
    auto start = cpp.find(marker);
    auto block = cpp.substr(start, cpp.find("};", start) - start);
    std::vector<std::string> out;
    const std::regex h("HashKind::script, \"('sha256-[^\"]+')\"");
    for (std::sregex_iterator it(block.begin(), block.end(), h), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
  }
};

// The paths go into the command unquoted, so they must not contain spaces. A failing run is
// recorded without stopping here, since gtest's fatal checks need a function returning void.
Generated generate(const fs::path& in, const fs::path& out) {
  const std::string command = std::string(TEVRA_ASSET_GEN) + " " + in.string() + " " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  Generated g{testing::read_file(out / "embedded_assets.cpp"), testing::read_file(out / "embedded_assets.bin"), {}};
  const std::regex row("\\{\"([^\"]+)\", \\{tevra_embedded_assets_blob \\+ (\\d+), (\\d+)\\}, (\\d+)\\}");
  for (std::sregex_iterator it(g.cpp.begin(), g.cpp.end(), row), end; it != end; ++it)
    g.entries[(*it)[1]] = {std::stoul((*it)[2]), std::stoul((*it)[3]), std::stoul((*it)[4])};
  return g;
}

TEST(AssetGenerator, HashesInlineScriptsMarksStylesAndSharesIdenticalFiles) {
  testing::TempDir dir;
  const auto in = dir.path() / "dist";
  // Just one script here yields a hash. The others are commented out, loaded by src, empty, or a
  // different element; the '>' inside the media value must not end its tag early.
  const std::string page =
      "<!-- <script>commented()</script> -->\r\n"
      "<SCRIPT type=\"module\">a()\r\nb()</SCRIPT>"
      "<script src=\"/x.js\"></script><script></script>"
      "<style nonce=\"kept\">p{}</style><style media=\"a>b\">q{}</style><STYLE>r{}</STYLE>"
      "<scripts>not an element</scripts>";
  write(in / "page.html", page);
  write(in / "plain.html", "<p>no script</p>");
  write(in / "x.js", "one\r\ntwo\n");
  write(in / "sub/y.mjs", "export {}");
  write(in / "copy-a.png", "same bytes");
  write(in / "copy-b.png", "same bytes");
  const Generated g = generate(in, dir.path() / "out");

  ASSERT_EQ(g.entries.size(), 6u);
  EXPECT_EQ(g.entries.begin()->first, "/copy-a.png");
  EXPECT_EQ(g.entries.at("/copy-a.png").offset, g.entries.at("/copy-b.png").offset);
  EXPECT_EQ(g.content("/copy-b.png"), "same bytes");
  EXPECT_EQ(g.content("/x.js"), "one\r\ntwo\n");

  // Global hashes in octet order of path: "/sub/y.mjs" before "/x.js".
  EXPECT_EQ(g.hashes_after("kGlobalHashes"), (std::vector<std::string>{hash_of("export {}"), hash_of("one\ntwo\n")}));
  // The CR LF inside the script is hashed as LF, while the stored page below keeps it.
  EXPECT_EQ(g.hashes_after("kPage"), std::vector<std::string>{hash_of("a()\nb()")});
  EXPECT_NE(g.cpp.find("{\"/plain.html\", {}}"), std::string::npos);

  // Six characters are replaced, "<style" or "<STYLE", so the rest of the tag and its case stay.
  // The style that already has a nonce is expected unchanged.
  std::string expected = page;
  expected.replace(expected.find("<style media"), 6, "<style nonce=\"__LUVEX_STYLE_NONCE__\"");
  expected.replace(expected.find("<STYLE>"), 6, "<STYLE nonce=\"__LUVEX_STYLE_NONCE__\"");
  EXPECT_EQ(g.content("/page.html"), expected);
}

TEST(AssetGenerator, RefusesAPageWithAnUnclosedScript) {
  testing::TempDir dir;
  write(dir.path() / "dist" / "bad.html", "<script>never closed");
  const std::string command = std::string(TEVRA_ASSET_GEN) + " " + (dir.path() / "dist").string() + " " +
                              (dir.path() / "out").string() + " 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace tevra::platform::shell
