#include "platform/shell/scheme.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <utility>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

namespace tevra::platform::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The schemes a browser parses with its own rules: "\" is a "/" there, and any number of
// slashes may stand between the scheme and the host.
bool is_special_scheme(std::string_view scheme) {
  constexpr std::array<std::string_view, 6> kSpecial = {"http", "https", "ws", "wss", "ftp", "file"};
  return std::ranges::find(kSpecial, scheme) != kSpecial.end();
}

// Characters that cannot stand in a host, even percent-encoded: a decoded host holding one is
// refused rather than compared.
bool is_forbidden_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// The address as a browser reads it before parsing: leading and trailing controls and spaces
// trimmed, tabs and line ends removed anywhere.
std::string browser_trimmed(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The port a special scheme means when the address names none: naming it changes nothing.
std::optional<unsigned long> default_port(std::string_view scheme) {
  constexpr std::array<std::pair<std::string_view, unsigned long>, 5> kDefaults = {
      {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};
  const auto found = std::ranges::find(kDefaults, scheme, &std::pair<std::string_view, unsigned long>::first);
  if (found == kDefaults.end()) return std::nullopt;
  return found->second;
}

struct ParsedOrigin {
  std::string scheme;
  std::optional<std::string> authority;  // host[:port], lower case; nothing without authority
};

// The address ready for the standard parser: a special scheme's address rewritten the way a
// browser reads it ("\" as "/" before the query, "http:x" and "http:///x" as "http://x");
// nothing without a valid scheme.
std::optional<std::string> browser_form(std::string_view raw) {
  std::string url = browser_trimmed(raw);
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(url[0])) == 0) {
    return std::nullopt;
  }
  if (!std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) return std::nullopt;
  const std::string scheme = lower(std::string_view(url).substr(0, colon));
  if (is_special_scheme(scheme)) {
    const auto end = url.find_first_of("?#", colon);
    std::replace(url.begin() + static_cast<std::ptrdiff_t>(colon),
                 end == std::string::npos ? url.end() : url.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
    if (scheme != "file") {
      std::size_t host_start = colon + 1;
      while (host_start < url.size() && url[host_start] == '/') ++host_start;
      std::string rest = url.substr(host_start);
      // The host follows the last "@" of the authority; earlier ones belong to the user
      // information, where the browser encodes them.
      const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
      const auto last_at = rest.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
      if (last_at != std::string::npos && last_at < authority_end) {
        std::string user;
        for (char c : std::string_view(rest).substr(0, last_at)) user += c == '@' ? std::string("%40") : std::string(1, c);
        rest = user + rest.substr(last_at);
      }
      url = scheme + "://" + rest;
    }
  }
  return url;
}

// Parses `url` with the standard parser, in its browser form.
std::optional<ParsedOrigin> parse_origin(std::string_view raw) {
  const auto url = browser_form(raw);
  if (!url) return std::nullopt;
  const auto parsed = boost::urls::parse_uri(*url);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& view = *parsed;
  const std::string scheme = lower(view.scheme());
  ParsedOrigin out{scheme, std::nullopt};
  if (!view.has_authority()) return out;
  std::string host = lower(view.host());
  if (view.host_type() == boost::urls::host_type::name) {
    if (std::ranges::any_of(host, is_forbidden_host_char)) return std::nullopt;
  } else {
    host = lower(view.encoded_host());  // an IP literal, brackets included
  }
  if (host.empty() && is_special_scheme(scheme) && scheme != "file") return std::nullopt;
  if (view.has_port()) {
    const auto port = view.port();
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc{} || end != port.data() + port.size() || number > 65535) {
      return std::nullopt;
    }
    // Written as a number ("0443" is 443), and left out when it is the scheme's default.
    if (default_port(scheme) != number) host += ":" + std::to_string(number);
  }
  out.authority = std::move(host);
  return out;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (std::isalpha(static_cast<unsigned char>(url[0])) == 0) return std::nullopt;
  if (!std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) return std::nullopt;
  return lower(url.substr(0, colon));
}

std::optional<std::string> url_origin(std::string_view url) {
  auto parsed = parse_origin(url);
  if (!parsed) return std::nullopt;
  if (!parsed->authority) return parsed->scheme + ":";  // an address without authority (data:, about:)
  return parsed->scheme + "://" + *parsed->authority;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = url_origin(a);
  return first && first == url_origin(b);
}

std::optional<std::string> url_path(std::string_view url) {
  const auto form = browser_form(url);
  if (!form || !parse_origin(url)) return std::nullopt;
  const auto parsed = boost::urls::parse_uri(*form);
  if (!parsed) return std::nullopt;
  // Dot segments ("." and "..", escaped or not) resolved as the browser resolves them before it
  // asks for the page.
  boost::urls::url resolved(*parsed);
  resolved.normalize_path();
  std::string path(resolved.encoded_path());
  if (path.empty() && resolved.has_authority()) path = "/";
  return path;
}

bool url_within(std::string_view url, std::string_view base) {
  if (!same_origin(url, base)) return false;
  const auto path = url_path(url);
  auto prefix = url_path(base);
  if (!path || !prefix) return false;
  if (prefix->ends_with('/')) prefix->pop_back();  // "/done/" covers what "/done" covers
  if (!path->starts_with(*prefix)) return false;
  return path->size() == prefix->size() || (*path)[prefix->size()] == '/';
}

std::optional<std::vector<std::pair<std::string, std::string>>> url_query_form(std::string_view url) {
  const auto form = browser_form(url);
  if (!form) return std::nullopt;
  const auto parsed = boost::urls::parse_uri(*form);
  if (!parsed) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  if (!parsed->has_query()) return out;
  boost::urls::encoding_opts form_rules;
  form_rules.space_as_plus = true;
  for (const auto& param : parsed->params(form_rules)) {
    out.emplace_back(param.key, param.has_value ? param.value : std::string());
  }
  return out;
}

std::string app_page_url(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(path);
}

}  // namespace tevra::platform::shell
