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
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::vector<std::uint8_t> body;
};

// The origin of an address: "scheme://authority" with the scheme in lower case (the authority
// without user information), or nothing when the text is not an absolute address.
std::optional<std::string> url_origin(std::string_view url);
// The scheme of an absolute address in lower case, or nothing.
std::optional<std::string> url_scheme(std::string_view url);

// The address of a page of the embedded front end (served under kAppOrigin).
std::string app_page_url(std::string_view path);

}  // namespace tevra::platform::shell
