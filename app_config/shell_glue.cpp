/*
 * Turns the loaded context into what the shell takes at start-up: a configuration built once, and
 * two callbacks that the shell calls later. The configuration is a plain translation, field by
 * field, of the context's settings. Each callback holds its own share of the context and reads
 * from it on every call: one reduces the request's address to a path and looks up the asset, the
 * other passes the command's details to the authority.
 */
#include "app_config/shell_glue.hpp"

namespace tevra::app_config {
namespace shell = platform::shell;

namespace {
// The path of an address under the application's origin, without query or fragment.
std::string_view url_path(std::string_view url) {
  // An address without an origin is taken as a path already and only loses its query and fragment.
  const auto origin = shell::url_origin(url);
  if (origin) {
    const auto scheme_end = url.find("//");
    const auto path_start = scheme_end == std::string_view::npos ? url.size() : url.find_first_of("/?#", scheme_end + 2);
    url = path_start == std::string_view::npos ? std::string_view{} : url.substr(path_start);
  }
  return url.substr(0, url.find_first_of("?#"));
}

shell::SchemeResponse text_response(int status, const std::string& text) {
  return shell::SchemeResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, {text.begin(), text.end()}};
}
}  // namespace

shell::AppConfig shell_app_config(const Context& context) {
  shell::AppConfig out;
  out.info = {context.config.identifier, context.config.product_name, context.config.version};
  if (context.config.with_global_api) out.init_scripts = context.global_api_scripts;
  for (const auto& w : context.config.windows) {
    if (!w.create) continue;
    shell::WindowConfig window;
    window.label = w.label;
    window.url = w.url;
    window.title = w.title;
    window.user_agent = w.user_agent;
    window.size = {w.width, w.height};
    // A minimum size needs both dimensions; one given alone is ignored, as is a lone coordinate of
    // the position below.
    if (w.min_width && w.min_height) window.min_size = shell::Size{*w.min_width, *w.min_height};
    if (w.x && w.y) window.position = shell::Position{static_cast<int>(*w.x), static_cast<int>(*w.y)};
    window.visible = w.visible;
    window.focused = w.focus;
    window.always_on_top = w.always_on_top;
    window.decorations = w.decorations;
    window.focusable = w.focusable;
    window.skip_taskbar = w.skip_taskbar;
    out.windows.push_back(std::move(window));
  }
  const auto& icon = context.default_window_icon;
  out.default_window_icon = {icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
  return out;
}

shell::SchemeHandler asset_protocol(std::shared_ptr<const Context> context) {
  return [context](const shell::AppHandle&, const shell::SchemeRequest& request) {
    auto served = shell::serve_asset(*context->assets, context->config.security.csp, url_path(request.url));
    // Every error kind other than not_found is answered with 500, with the error's text as the
    // body.
    if (!served)
      return text_response(served.error().kind == shell::ServeError::Kind::not_found ? 404 : 500, served.error().text);
    shell::SchemeResponse response;
    if (served->csp) response.headers.emplace_back("Content-Security-Policy", *served->csp);
    response.body.assign(served->body.begin(), served->body.end());
    return response;
  };
}

shell::PermissionCheck permission_check(std::shared_ptr<const Context> context) {
  return [context](std::string_view command, std::string_view window, std::string_view origin) {
    return context->authority->check_command(command, window, origin);
  };
}

}  // namespace tevra::app_config
