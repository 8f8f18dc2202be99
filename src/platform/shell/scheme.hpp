#pragma once
// Requests a web view makes to a custom URI scheme (or to the application's own pages), and the
// response a handler gives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


namespace tevra::platform::shell {

// The origin of pages served from the embedded front end (the plain-HTTP form of the shell's
// application scheme).
inline constexpr std::string_view kAppOrigin = "http://luvex.localhost";

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string webview_label;  // the web view that made the request
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::vector<std::uint8_t> body;
  // The address of the page that made the request (the page a navigation leaves); empty when no
  // page did (an address the user typed, a window's first page).
  std::string page_url;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::vector<std::uint8_t> body;
};

// The origin of an address: "scheme://host[:port]" in lower case (no user information; the port
// as a number, left out when it is the scheme's default), or "scheme:" for an address without authority; nothing when the text is not an
// absolute address or its host is not valid. The address is read with the standard parser the
// way a browser reads it: in http, https, ws, wss, ftp and file addresses "\" counts as "/"
// (so "http://evil.com\@luvex.localhost/" is an address of evil.com), and tabs, line ends and
// surrounding blanks are dropped. Every comparison of origins or hosts goes through here.
std::optional<std::string> url_origin(std::string_view url);
// True when both addresses are valid and of the same origin.
bool same_origin(std::string_view a, std::string_view b);
// The scheme of an absolute address in lower case, or nothing.
std::optional<std::string> url_scheme(std::string_view url);

// The path of an absolute address as the standard parser reads it, its dot segments resolved
// ("/" for an empty path of an address with authority), without query or fragment; nothing when
// the address does not parse.
std::optional<std::string> url_path(std::string_view url);
// True when `url` lies on the site of `base` under its path: the same origin (scheme, host and
// port, a default port being no port) and `base`'s resolved path a prefix of `url`'s resolved
// path that ends on a segment boundary ("/done" covers "/done", "/done/" and "/done/x", not
// "/doner" nor "/done/../x"). Query and fragment are not compared.
bool url_within(std::string_view url, std::string_view base);

// The query of an address decoded as a form (application/x-www-form-urlencoded): the name and
// value pairs in their order, percent escapes and "+" decoded (Boost.URL); an empty list without
// query; nothing when the address does not parse.
std::optional<std::vector<std::pair<std::string, std::string>>> url_query_form(std::string_view url);

// The address of a page of the embedded front end (served under kAppOrigin).
std::string app_page_url(std::string_view path);

}  // namespace tevra::platform::shell
