// Build-time generator of the embedded front end.
//
//   tevra_asset_gen <front-end folder> <output folder>
//
// Reads every file of the folder, hashes the scripts for the content security policy (CR LF
// turned into LF, SHA-256, Base64), marks inline styles of the pages with the style nonce
// placeholder, compresses each file with Brotli (with zlib when built with TEVRA_ASSETS_ZLIB,
// as the shell of that build reads them) and writes:
//   embedded_assets.bin  the compressed contents, identical contents stored once;
//   embedded_assets.cpp  the path table, the global script hashes and the page hash table, with
//                        the blob pulled in by an assembler .incbin (no giant array literal).
#ifdef TEVRA_ASSETS_ZLIB
#include <zlib.h>
#else
#include <brotli/encode.h>
#endif
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStyleNonceAttribute = " nonce=\"__LUVEX_STYLE_NONCE__\"";
constexpr int kBrotliQuality = 9;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return ss.str();
}

void write_all(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string crlf_to_lf(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    out.push_back(in[i]);
  }
  return out;
}

// "'sha256-<Base64 of SHA-256>'" of the text with LF line ends, as browsers hash it.
std::string hash_source(std::string_view text) {
  std::string normalized = crlf_to_lf(text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(normalized.data(), normalized.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool ieq_at(std::string_view text, std::size_t pos, std::string_view word) {
  return pos + word.size() <= text.size() && lower(text.substr(pos, word.size())) == word;
}

// End of the start tag that begins at `lt` (the position after its '>'), quotes respected.
std::size_t start_tag_end(std::string_view html, std::size_t lt) {
  char quote = 0;
  for (std::size_t i = lt; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Whether the start tag `tag` ("<script ...>") carries the attribute `name`.
bool has_attribute(std::string_view tag, std::string_view name) {
  std::size_t i = tag.find_first_of(" \t\r\n/>");
  while (i < tag.size()) {
    while (i < tag.size() && (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/')) ++i;
    std::size_t begin = i;
    while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '=' && tag[i] != '>' &&
           tag[i] != '/')
      ++i;
    if (i > begin && lower(tag.substr(begin, i - begin)) == name) return true;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        auto close = tag.find(tag[i], i + 1);
        i = close == std::string_view::npos ? tag.size() : close + 1;
      } else {
        while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '>') ++i;
      }
    }
    if (i < tag.size() && tag[i] == '>') break;
  }
  return false;
}

struct Page {
  std::string stored;               // with the style nonce attributes
  std::vector<std::string> hashes;  // of the inline scripts, document order
};

// Scans a page for its script and style elements (comments skipped, contents not parsed).
Page process_page(std::string_view html, const std::string& path) {
  Page page;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html.compare(i, 4, "<!--") == 0) {
      auto end = html.find("-->", i + 4);
      end = end == std::string_view::npos ? html.size() : end + 3;
      page.stored.append(html.substr(i, end - i));
      i = end;
      continue;
    }
    bool script = ieq_at(html, i, "<script"), style = ieq_at(html, i, "<style");
    std::size_t name_end = i + (script ? 7 : 6);
    if ((script || style) && name_end < html.size() &&
        (std::isspace(static_cast<unsigned char>(html[name_end])) || html[name_end] == '>' || html[name_end] == '/')) {
      std::size_t tag_end = start_tag_end(html, i);
      if (tag_end == std::string_view::npos) throw std::runtime_error(path + ": unterminated start tag");
      std::string_view tag = html.substr(i, tag_end - i);
      std::string closing = script ? "</script" : "</style";
      std::size_t close = tag_end;
      while (close < html.size() && !ieq_at(html, close, closing)) ++close;
      if (close >= html.size()) throw std::runtime_error(path + ": element without end tag");
      std::string_view text = html.substr(tag_end, close - tag_end);
      if (script) {
        if (!text.empty()) page.hashes.push_back(hash_source(text));
        page.stored.append(tag);
      } else {
        if (has_attribute(tag, "nonce")) {
          page.stored.append(tag);
        } else {
          page.stored.append(tag.substr(0, 6));
          page.stored.append(kStyleNonceAttribute);
          page.stored.append(tag.substr(6));
        }
      }
      page.stored.append(text);
      i = close;
      continue;
    }
    page.stored.push_back(html[i]);
    ++i;
  }
  return page;
}

#ifdef TEVRA_ASSETS_ZLIB
std::string compress(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  out.resize(size);
  return out;
}
#else
std::string compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}
#endif

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool is_script(const std::string& path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

int run(const fs::path& root, const std::string& out_text) {
  const fs::path out_dir(out_text);
  if (!fs::is_directory(root)) throw std::runtime_error("not a folder: " + root.string());
  std::map<std::string, fs::path> files;  // octet order of key
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    files.emplace("/" + fs::relative(e.path(), root).generic_string(), e.path());
  }

  if (files.empty()) throw std::runtime_error("no file in " + root.string());
  struct Entry {
    std::size_t offset, stored, size;
  };
  std::map<std::string, Entry> table;
  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>> pages;
  std::map<std::string, Entry> by_content;  // identical contents share one stored copy
  std::string blob;

  for (const auto& [key, file] : files) {
    std::string content = read_all(file);
    if (is_script(key)) global_hashes.push_back(hash_source(content));
    if (key.ends_with(".html")) {
      Page page = process_page(content, key);
      pages[key] = std::move(page.hashes);
      content = std::move(page.stored);
    }
    auto [it, fresh] = by_content.try_emplace(content);
    if (fresh) {
      std::string stored = compress(content);
      it->second = Entry{blob.size(), stored.size(), content.size()};
      blob += stored;
    }
    table.emplace(key, it->second);
  }

  fs::create_directories(out_dir);
  const fs::path blob_path = out_dir / "embedded_assets.bin";
  write_all(blob_path, blob);

  std::ostringstream cpp;
  // The assembler runs on the build machine: a folder given as a build-machine path ("/...") is
  // named as given, whatever system this generator runs on (the Windows one runs under Wine).
  std::string incbin_path =
      out_text.starts_with('/') ? out_text + "/embedded_assets.bin" : fs::absolute(blob_path).string();
  std::string escaped;
  for (char c : incbin_path) {
    if (c == '"' || c == '\\') escaped += "\\\\\\";
    escaped += c;
  }
  cpp << "// Generated by tevra_asset_gen from the front-end folder. Do not edit.\n"
      << "#include \"app_config/embedded_assets.hpp\"\n\n"
      << "#include \"vocabulary/embedded_section.hpp\"\n\n"
      << "__asm__(\n"
      << "    TEVRA_RODATA_SECTION(\"tevra_embedded_assets\")\n"
      << "    \".balign 16\\n\"\n"
      << "    \"tevra_embedded_assets_blob:\\n\"\n"
      << "    \".incbin \\\"" << escaped << "\\\"\\n\"\n"
      << "    \".byte 0\\n\"\n"
      << "    TEVRA_RODATA_SECTION_END);\n\n"
      << "extern \"C\" const std::uint8_t tevra_embedded_assets_blob[];\n\n"
      << "namespace tevra::app_config::embedded {\n"
      << "using platform::shell::AssetEntry;\n"
      << "using platform::shell::HashKind;\n"
      << "using platform::shell::HashSource;\n"
      << "using platform::shell::PageHashes;\n\n"
      << "namespace {\n"
      << "const AssetEntry kEntries[] = {\n";
  for (const auto& [key, e] : table)
    cpp << "    {" << cpp_string(key) << ", {tevra_embedded_assets_blob + " << e.offset << ", " << e.stored << "}, "
        << e.size << "},\n";
  cpp << "};\n";
  if (!global_hashes.empty()) {
    cpp << "const HashSource kGlobalHashes[] = {\n";
    for (const auto& h : global_hashes) cpp << "    {HashKind::script, " << cpp_string(h) << "},\n";
    cpp << "};\n";
  }
  int page_index = 0;
  for (const auto& [page, hashes] : pages) {
    if (hashes.empty()) {
      ++page_index;
      continue;
    }
    cpp << "const HashSource kPage" << page_index++ << "[] = {\n";
    for (const auto& h : hashes) cpp << "    {HashKind::script, " << cpp_string(h) << "},\n";
    cpp << "};\n";
  }
  cpp << "const PageHashes kPages[] = {\n";
  page_index = 0;
  for (const auto& [page, hashes] : pages) {
    cpp << "    {" << cpp_string(page) << ", ";
    if (hashes.empty())
      cpp << "{}";
    else
      cpp << "kPage" << page_index;
    cpp << "},\n";
    ++page_index;
  }
  if (pages.empty()) cpp << "    {\"\", {}},\n";
  cpp << "};\n"
      << "}  // namespace\n\n"
      << "std::span<const AssetEntry> entries() { return kEntries; }\n"
      << "std::span<const HashSource> global_hashes() { return "
      << (global_hashes.empty() ? "{}" : "kGlobalHashes") << "; }\n"
      << "std::span<const PageHashes> pages() { return "
      << (pages.empty() ? "{}" : "kPages") << "; }\n"
      << "}  // namespace tevra::app_config::embedded\n";
  write_all(out_dir / "embedded_assets.cpp", cpp.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tevra_asset_gen <front-end folder> <output folder>\n";
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "tevra_asset_gen: " << e.what() << "\n";
    return 1;
  }
}
