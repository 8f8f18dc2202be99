/*
 * Turns compile-time constants and text settings into the records that describe the application,
 * and supplies the strict text parsers this needs. make_app_config and make_package_info copy the
 * constants into fresh records and send the ones with a grammar, the dev server URL and the
 * version, through parse_url and parse_semver. The parsers hand back bad input as an error value,
 * which unwrap turns into a fatal stop through fail_unwrap. decode_updater_public_key runs
 * base64_decode twice, because the setting is an encoded file with an encoded key inside. No state
 * is kept between calls, so their order is free.
 */
#include "app_config/config.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "app_config/settings.hpp"
#include "core/panic.hpp"

namespace tevra::app_config {
namespace {

// Accepts the canonical decimal form only: "0" and "67" pass, "" and "067" do not. from_chars
// takes no sign for an unsigned type and reports overflow through ec; the end check refuses
// trailing characters.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

bool is_semver_ident(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing dot is caught: for "rc." start becomes 3, equal to
  // the size, and one more pass finds the empty part.
  while (start <= s.size()) {
    auto dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::string Url::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out + path;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::unexpected("relative URL without a base: " + std::string(text));
  Url url;
  url.scheme = std::string(text.substr(0, sep));
  // front() needs a non-empty scheme, which the sep == 0 test above guarantees.
  if (!std::isalpha(static_cast<unsigned char>(url.scheme.front())) ||
      !std::all_of(url.scheme.begin(), url.scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return std::unexpected("invalid scheme in URL: " + std::string(text));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  auto rest = text.substr(sep + 3);
  auto host_end = rest.find_first_of(":/");
  url.host = std::string(rest.substr(0, host_end));
  if (url.host.empty()) return std::unexpected("empty host in URL: " + std::string(text));
  rest = host_end == std::string_view::npos ? std::string_view{} : rest.substr(host_end);
  if (rest.starts_with(':')) {
    auto port_end = rest.find('/');
    auto digits = rest.substr(1, port_end == std::string_view::npos ? std::string_view::npos : port_end - 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The range check must come before the narrowing cast below, where 65536 would wrap to 0. A
    // colon with no digits after it is an error, not an absent port.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value > 65535)
      return std::unexpected("invalid port number in URL: " + std::string(text));
    url.port = static_cast<std::uint16_t>(value);
    rest = port_end == std::string_view::npos ? std::string_view{} : rest.substr(port_end);
  }
  url.path = rest.empty() ? "/" : std::string(rest);
  return url;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata is cut off first because it may contain hyphens: in "1.0.0+a-b" the hyphen
  // belongs to the build and starts no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!is_semver_ident(v.build)) return std::unexpected("invalid build metadata in version " + std::string(text));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!is_semver_ident(v.pre_release)) return std::unexpected("invalid pre-release in version " + std::string(text));
    core = core.substr(0, dash);
  }
  auto d1 = core.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !parse_u64(core.substr(0, d1), v.major) ||
      !parse_u64(core.substr(d1 + 1, d2 - d1 - 1), v.minor) || !parse_u64(core.substr(d2 + 1), v.patch))
    return std::unexpected("invalid version " + std::string(text));
  return v;
}

// The first window with the label wins; null means there is none. The pointer leads into windows,
// so changing that vector can invalidate it.
const WindowConfig* AppConfig::window(std::string_view label) const {
  auto it = std::find_if(windows.begin(), windows.end(), [&](const WindowConfig& w) { return w.label == label; });
  return it == windows.end() ? nullptr : &*it;
}

std::string content_security_policy() {
  const std::string maker = "https://*." + std::string(settings::kMakerDomain);
  const std::string idp = "https://*." + std::string(settings::kIdentityProviderDomain);
  // Each later piece opens with "; " to close the directive before it; an inserted directive has
  // to do the same.
  return "default-src 'self' " + maker +
         "; script-src 'self' 'unsafe-inline' 'unsafe-eval' " + idp + " " + maker +
         "; style-src 'self' 'unsafe-inline' https://" + std::string(settings::kFontStylesheetHost) +
         "; font-src 'self' https://" + std::string(settings::kFontFileHost) +
         "; img-src 'self' data: https: blob:"
         "; media-src 'self' blob: https:"
         "; connect-src 'self' https: ws: wss: http://localhost:*"
         "; frame-src 'self' " + maker;
}

// Besides unwrap, global_api_scripts calls this when a plugin has no manifest.
void fail_unwrap() { core::panic("called `Result::unwrap()` on an `Err` value"); }

AppConfig make_app_config() {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);

  WindowConfig main;
  main.label = std::string(kMainWindowLabel);
  main.url = std::string(kMainPage);
  main.title = std::string(kProductName);
  main.user_agent = std::string(kProductName);
  main.width = 550.0;
  main.height = 200.0;
  main.min_width = 107.0;
  main.min_height = 64.0;
  main.decorations = false;
  main.always_on_top = true;
  main.theme = Theme::light;
  config.windows.push_back(std::move(main));

  config.security.csp = content_security_policy();
  config.dev_url = unwrap(parse_url(kDevServerUrl));
  config.frontend_dist = std::filesystem::path(kFrontendDist);
  config.icons = {"icons/icon_32x32.png", "icons/icon_128x128.png", "icons/icon_128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};

  // The JSON library reads a brace list of pairs that start with a string as an object. The
  // explicit array() keeps the single scheme inside a list.
  nlohmann::ordered_json deep_link = {{"desktop", {{"schemes", nlohmann::ordered_json::array({kDeepLinkScheme})}}}};
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] = nlohmann::ordered_json::array({settings::kUpdaterEndpoint});
  updater["pubkey"] = settings::kUpdaterPublicKey;
  updater["windows"] = {{"installMode", "basicUi"}};
  config.plugins = nlohmann::ordered_json::object();
  config.plugins["deep-link"] = std::move(deep_link);
  config.plugins["updater"] = std::move(updater);
  return config;
}

PackageInfo make_package_info() {
  PackageInfo info;
  info.name = std::string(kProductName);
  info.version = unwrap(parse_semver(kVersion));
  info.authors = std::string(settings::kAuthors);
  info.description = std::string(kDescription);
  info.package_name = std::string(kPackageName);
  return info;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // Padding may stand only in the last two positions, and the next branch refuses data after
      // it, so "ab=c" fails.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
    } else if (padding != 0 || !(std::isalnum(c) || c == '+' || c == '/')) {
      return std::nullopt;
    }
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" returns 3, and taking off the 2
  // padding characters leaves the one real byte.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::expected<std::string, std::string> decode_updater_public_key(std::string_view setting) {
  auto file = base64_decode(setting);
  if (!file) return std::unexpected(std::string("the updater key is not Base64 text"));
  std::string_view text = *file;
  auto nl = text.find('\n');
  if (nl == std::string_view::npos || !text.starts_with("untrusted comment:"))
    return std::unexpected(std::string("the updater key is not a minisign public-key file"));
  // All text after the first line must be the key. One final newline is dropped; a further line
  // would make the Base64 check fail.
  auto key_line = text.substr(nl + 1);
  if (key_line.ends_with('\n')) key_line.remove_suffix(1);
  auto key = base64_decode(key_line);
  // Algorithm "Ed", 8 bytes of key id, 32 bytes of Ed25519 public key.
  if (!key || key->size() != 42 || !key->starts_with("Ed"))
    return std::unexpected(std::string("the updater key is not a minisign public-key file"));
  // The caller gets the decoded file text, comment line included, not the 42 key bytes. The views
  // into it are no longer used at this point.
  return std::move(*file);
}

}  // namespace tevra::app_config
