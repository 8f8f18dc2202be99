// The shell's own commands on the in-process model. Each is a row of one sorted table, keyed by
// "<name space>|<command>"; a handler reads its arguments, acts on the shell's state and gives
// the reply's value or an error text. The windows' geometry and states are the desktop's; events
// go through the application's delivery; menus, tray icons and images are entries of a small
// table of resource ids.
#include "platform/shell/model/builtins.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <variant>

#include <fmt/core.h>

#include "platform/desktop/desktop.hpp"
#include "platform/env.hpp"
#include "platform/shell/acl.hpp"
#include "platform/shell/model/state.hpp"
#include "platform/shell/tray.hpp"
#include "platform/system/documents.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::shell {

namespace fs = std::filesystem;

namespace {

// The version of the shell itself, as `app|luvex_version` reports it.
constexpr std::string_view kShellVersion = "1.0.0";
// Bounds on what pages can make the shell keep.
constexpr std::size_t kResourceLimit = 4096;
// Counted over the whole table, so the "event" and "app" scopes and the different windows share
// this one allowance.
constexpr std::size_t kListenerLimit = 4096;
// 64u << 20 is 67,108,864 bytes, or 64 MiB. Only image_from_path uses it; images passed as byte
// lists do not go through this limit.
constexpr std::uintmax_t kImageFileLimit = 64u << 20;

// One record serves for menus as well as for the items in them, and `kind` decides which fields
// count: `items` for Menu and Submenu, `checked` for Check, `icon` for Icon. The links to members
// and icons are resource ids, not pointers, so an entry never owns another and a linked id may
// since have been closed.
struct MenuEntry {
  std::string kind;  // Menu, Submenu, MenuItem, Check, Predefined, Icon
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<std::uint64_t> icon;  // an image's resource id
  std::vector<std::uint64_t> items;   // Menu and Submenu
};

// The settings of one tray icon. Its `id` is the page's own name for it, kept unique among open
// tray icons by tray_new, and is separate from the resource id under which the entry is stored.
struct TrayEntry {
  std::string id;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<std::uint64_t> menu;
  std::optional<std::uint64_t> icon;
  std::optional<std::string> temp_dir;
  bool visible = true;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
};

// The size is known for both sorts of image, so image|size answers for either; image|rgba answers
// only when the pixels are there.
struct ImageEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Bytes> rgba;  // nothing: an encoded image the shell keeps as it came
};

using Resource = std::variant<MenuEntry, TrayEntry, ImageEntry>;

// What a page registered, kept until the matching remove call. The scope is part of the match, so
// an "app" listener cannot be removed through event|unlisten even though both scopes draw their
// ids from one counter.
struct PageListener {
  std::string scope;  // "event" or "app"
  std::string event;
  std::string window;
  // Stored as the page sent it, or null when the call named no handler.
  Json handler;
};

}  // namespace

// Everything the built-in commands remember between calls, one per application. It stands outside
// the unnamed namespace because the application's core keeps a shared pointer to it, which
// answer_builtin fills on first use. The fields below are read and changed only under `mutex`.
struct BuiltinState {
  std::mutex mutex;  // never held while the desktop or the application is called
  // Only ever grows, so the id of a closed resource is not handed out again: a page that still
  // holds it gets an error instead of somebody else's entry. It starts at 1, which leaves 0 naming
  // nothing.
  std::uint64_t next_rid = 1;
  // Menus, tray icons and images share one id space, which is why lookups check the type as well
  // as the id. An ordered map also keeps its nodes in place when others are added or removed,
  // which the pointers given out by entry_of rely on.
  std::map<std::uint64_t, Resource> resources;
  std::uint64_t next_listener = 1;
  std::map<std::uint64_t, PageListener> listeners;
  // The resource id of the application's menu. resources_close clears it when that menu is closed.
  std::optional<std::uint64_t> app_menu;
  // Window label to menu resource id. As with app_menu, resources_close drops the rows that name a
  // closed menu.
  std::map<std::string, std::uint64_t> window_menus;
  // These two counters number the entries whose creator gave no id of its own. They are separate
  // from next_rid, so a menu item's default id and its resource id usually differ.
  std::uint64_t next_tray_id = 1;
  std::uint64_t next_menu_id = 1;
};

namespace {

// What one handler works with, valid only for the duration of one answer_builtin call. All members
// are references: `args` may point into the request's own body, so a handler must not replace that
// body while it still reads arguments.
struct Call {
  const std::shared_ptr<AppCore>& core;
  InvokeRequest& request;
  const Json& args;  // always an object
  BuiltinState& state;
};

using Handler = Result<Json> (*)(Call&);
// The name is the command with the plug-in prefix already taken off, such as "menu|append".
struct Row {
  std::string_view name;
  Handler handler;
};

// Evaluates an expression that gives a Result, leaves the enclosing function with its error on
// failure, and otherwise names the value `var`. `var` is a reference into the hidden `var_result`,
// so both live until the end of the scope. It expands to several statements: it cannot be the body
// of an `if` without braces, and one name can be used only once per scope. Inside a lambda it
// returns from the lambda, not from the function around it.
#define BUILTIN_TRY(var, expr)                                     \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto& var = *var##_result

// ---- Arguments

// A whole number of zero or more, however the JSON value stores it.
bool is_count(const Json& value) { return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0); }

// Shared by the argument readers so that a missing argument reads the same whichever command is
// called: "missing argument `label`".
std::string missing_text(std::string_view key) { return fmt::format("missing argument `{}`", key); }
std::string type_text(std::string_view key, std::string_view what) {
  return fmt::format("the argument `{}` must be {}", key, what);
}

// The argument, or nullptr when it is absent or null.
const Json* find_arg(const Json& args, std::string_view key) {
  // The end iterator has to be tested before the value is looked at. Treating null like absence
  // lets a page pass null for an option it does not want to set.
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) return nullptr;
  return &*found;
}

// The strict reader: absent or null is one error, a wrong type another. No conversion is made, so
// the number 5 is not accepted for "5".
Result<std::string> text_arg(const Json& args, std::string_view key) {
  const Json* value = find_arg(args, key);
  if (value == nullptr) return std::unexpected(missing_text(key));
  if (!value->is_string()) return std::unexpected(type_text(key, "a string"));
  return value->get<std::string>();
}

// Only absence and null give an empty optional. A value of the wrong type is still an error,
// because text_arg checks it once the argument is known to be there.
Result<std::optional<std::string>> optional_text_arg(const Json& args, std::string_view key) {
  if (find_arg(args, key) == nullptr) return std::optional<std::string>{};
  BUILTIN_TRY(text, text_arg(args, key));
  return std::optional<std::string>(text);
}

Result<bool> bool_arg(const Json& args, std::string_view key) {
  const Json* value = find_arg(args, key);
  if (value == nullptr) return std::unexpected(missing_text(key));
  if (!value->is_boolean()) return std::unexpected(type_text(key, "true or false"));
  return value->get<bool>();
}

// Accepts whole and fractional numbers alike. Refusing NaN and infinities matters to the callers'
// range checks: with NaN both halves of a test such as `zoom < 0.1 || zoom > 10` are false, and
// the value would slip through.
Result<double> number_arg(const Json& args, std::string_view key) {
  const Json* value = find_arg(args, key);
  if (value == nullptr) return std::unexpected(missing_text(key));
  if (!value->is_number() || !std::isfinite(value->get<double>())) return std::unexpected(type_text(key, "a number"));
  return value->get<double>();
}

// For positions, sizes in pixels and listener ids. A negative number and one stored as floating
// point, such as 2.0, are both refused, so the conversion to an unsigned value cannot wrap or
// round.
Result<std::uint64_t> index_arg(const Json& args, std::string_view key) {
  const Json* value = find_arg(args, key);
  if (value == nullptr) return std::unexpected(missing_text(key));
  if (!is_count(*value)) return std::unexpected(type_text(key, "a whole number of zero or more"));
  return value->get<std::uint64_t>();
}

// A resource id: a number, or the [rid, kind] pair the menu commands hand around.
Result<std::uint64_t> rid_of(const Json& value, std::string_view key) {
  // Of a pair only the first element is read, so [7, "Menu"] and 7 both name resource 7. An empty
  // array falls through as itself and fails the number check below.
  const Json& rid = value.is_array() && !value.empty() ? value[0] : value;
  if (!is_count(rid)) return std::unexpected(type_text(key, "a resource id"));
  return rid.get<std::uint64_t>();
}

// Checks only the form of the id. Whether it names an open resource of the right type is decided
// later by entry_of, under the lock.
Result<std::uint64_t> rid_arg(const Json& args, std::string_view key = "rid") {
  const Json* value = find_arg(args, key);
  if (value == nullptr) return std::unexpected(missing_text(key));
  return rid_of(*value, key);
}

// Null and absence mean "none", which the set_icon and set_menu commands use to take an icon or a
// menu away.
Result<std::optional<std::uint64_t>> optional_rid_arg(const Json& args, std::string_view key) {
  const Json* value = find_arg(args, key);
  if (value == nullptr) return std::optional<std::uint64_t>{};
  BUILTIN_TRY(rid, rid_of(*value, key));
  return std::optional<std::uint64_t>(rid);
}

// A size: {"width", "height"}, possibly tagged as {"type", "data": {...}}.
Result<Size> size_of(const Json& value, std::string_view key) {
  // Unwraps the tagged form: {"type": "Logical", "data": {"width": 800, "height": 600}} is read
  // from its "data" object, a plain {"width": 800, "height": 600} directly.
  const Json& size = value.is_object() && value.contains("data") ? value["data"] : value;
  // One message for any bad size. The errors of number_arg for the single fields are dropped
  // because they would name "width" or "height" instead of the argument the page passed.
  const auto bad = [&] { return std::unexpected(type_text(key, "a size {\"width\", \"height\"} of positive numbers")); };
  if (!size.is_object()) return bad();
  const auto width = number_arg(size, "width");
  const auto height = number_arg(size, "height");
  // The two reads are tested before they are dereferenced, so the order of these conditions
  // matters. Exactly 1e6 is still accepted; zero is not.
  if (!width || !height || *width <= 0 || *height <= 0 || *width > 1e6 || *height > 1e6) return bad();
  return Size{*width, *height};
}

// ---- Resources

std::string invalid_rid_text(std::uint64_t rid) { return fmt::format("resource id {} is invalid", rid); }

// Takes the state's lock itself, so it must not be called with the lock held: the mutex is not
// recursive. Commands that have to check other entries together with the insertion, such as
// menu_new and tray_new, repeat the limit check and insert under their own lock instead.
Result<std::uint64_t> add_resource(BuiltinState& state, Resource resource) {
  std::lock_guard lock(state.mutex);
  // Tested before the id is taken, so a refused call uses up no id and leaves the table unchanged.
  if (state.resources.size() >= kResourceLimit) {
    return std::unexpected(fmt::format("too many resources are open (at most {})", kResourceLimit));
  }
  const std::uint64_t rid = state.next_rid++;
  state.resources.emplace(rid, std::move(resource));
  return rid;
}

// The entry of type T under `rid`; the caller holds the state's lock.
template <class T>
Result<T*> entry_of(BuiltinState& state, std::uint64_t rid) {
  // Two different failures are told apart: an id that names nothing, and an id that names an entry
  // of another type. The pointer returned stays good while the lock is held and the entry is not
  // erased; it must not be kept beyond that.
  const auto found = state.resources.find(rid);
  if (found == state.resources.end()) return std::unexpected(invalid_rid_text(rid));
  T* entry = std::get_if<T>(&found->second);
  if (entry == nullptr) {
    constexpr std::string_view what = std::is_same_v<T, MenuEntry> ? "menu or menu item"
                                      : std::is_same_v<T, TrayEntry> ? "tray icon"
                                                                     : "image";
    return std::unexpected(fmt::format("resource id {} is not a {}", rid, what));
  }
  return entry;
}

// Runs `f(entry)` on the entry of type T named by the "rid" argument, under the state's lock.
template <class T, class F>
Result<Json> with_entry(Call& c, F&& f) {
  // The argument is read before the lock is taken, so a malformed call does not wait for it.
  BUILTIN_TRY(rid, rid_arg(c.args));
  std::lock_guard lock(c.state.mutex);
  BUILTIN_TRY(entry, entry_of<T>(c.state, rid));
  // `f` runs with the lock held. It may touch other fields of the state directly, but must not
  // lock again, call add_resource, or call into the desktop or the application.
  return f(*entry);
}

// ---- Windows

// The window a call is about: the one its "label" names, or the calling window.
Result<Window> target_window(Call& c) {
  // A "label" that is present but not a string is an error; it does not fall back to the calling
  // window.
  BUILTIN_TRY(label, optional_text_arg(c.args, "label"));
  const std::string name = label.value_or(c.request.window_label);
  // Looked up anew in each call, so a label whose window has gone gives an error here. The window
  // can still close between this lookup and its use, which is why several handlers test exists()
  // or `destroyed` afterwards.
  auto window = AppHandle(c.core).get_window(name);
  if (!window) return std::unexpected(fmt::format("there is no window `{}`", name));
  return *window;
}

// Gives the desktop's handle for a window. Callers check first that the window still exists.
desktop::WindowHandle handle_of(const Window& window) { return detail::Access::state(window)->handle; }

Json size_json(double width, double height) { return Json{{"width", width}, {"height", height}}; }
Json position_json(std::int32_t x, std::int32_t y) { return Json{{"x", x}, {"y", y}}; }

// The rectangle behind both the size and the position commands. The existence check comes first so
// that a closed window gives the shell's own message.
Result<desktop::Rect> window_rect(Call& c, const Window& window) {
  if (!window.exists()) return std::unexpected(closed_window_text(window.label()));
  return c.core->desktop->window_rect(handle_of(window));
}

// A window's value from the shell's Window API.
template <class T>
Result<Json> window_value(Call& c, Result<T> (Window::*getter)() const) {
  // `getter` is a pointer to a const member function of Window, and T follows from it, so one
  // template serves titles and yes-or-no states. Both a missing window and a failing getter end in
  // an error reply.
  BUILTIN_TRY(window, target_window(c));
  BUILTIN_TRY(value, (window.*getter)());
  return Json(value);
}

// Turns the result of an action into a reply: the error is passed on, and success becomes null
// whatever value the result carried.
template <class T>
Result<Json> done(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

// Answers inner_size and outer_size as well as the web view's size, all from the same window
// rectangle.
Result<Json> window_size(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  BUILTIN_TRY(rect, window_rect(c, window));
  return size_json(rect.width(), rect.height());
}

// The top left corner of the window rectangle, answered for both inner_position and
// outer_position.
Result<Json> window_position(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  BUILTIN_TRY(rect, window_rect(c, window));
  return position_json(rect.left, rect.top);
}

// Whether the window's style has all of `bits`.
Result<Json> has_style(Call& c, std::uint32_t bits) {
  BUILTIN_TRY(window, target_window(c));
  if (!window.exists()) return std::unexpected(closed_window_text(window.label()));
  // Comparing with `bits` instead of testing for non-zero makes a combination of bits count only
  // when each of them is set.
  return Json((c.core->desktop->window_style(handle_of(window)) & bits) == bits);
}

// Describes one monitor for a page. Failure to read its rectangle fails the whole description,
// while an unreadable DPI only falls back to the standard 96.
Result<Json> monitor_json(const desktop::Desktop& d, desktop::MonitorHandle monitor) {
  BUILTIN_TRY(info, d.monitor_info(monitor));
  const auto dpi = d.monitor_dpi(monitor);
  const auto all = d.monitors();
  // The name comes from the monitor's place in the desktop's list, counted from one: the first is
  // "Monitor 1". It therefore changes when the list's order does and is no lasting identity.
  const auto index = std::find(all.begin(), all.end(), monitor) - all.begin();
  return Json{{"name", fmt::format("Monitor {}", index + 1)},
              {"position", position_json(info.rect.left, info.rect.top)},
              {"size", size_json(info.rect.width(), info.rect.height())},
              {"workArea",
               {{"position", position_json(info.work.left, info.work.top)},
                {"size", size_json(info.work.width(), info.work.height())}}},
              {"scaleFactor", (dpi ? *dpi : 96) / 96.0}};
}

// "No monitor" is a valid answer and becomes null; only a monitor that exists but cannot be
// described gives an error.
Result<Json> optional_monitor(const desktop::Desktop& d, desktop::MonitorHandle monitor) {
  if (monitor == desktop::kNoMonitor) return Json(nullptr);
  return monitor_json(d, monitor);
}

Result<Json> window_available_monitors(Call& c) {
  const desktop::Desktop& d = *c.core->desktop;
  Json out = Json::array();
  for (const auto monitor : d.monitors()) {
    // A monitor whose details cannot be read is left out, so one failing screen does not cost the
    // page the rest of the list.
    if (auto json = monitor_json(d, monitor)) out.push_back(std::move(*json));
  }
  return out;
}

Result<Json> window_close(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  return done(window.close());
}

Result<Json> window_current_monitor(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  if (!window.exists()) return std::unexpected(closed_window_text(window.label()));
  const desktop::Desktop& d = *c.core->desktop;
  // With the Nearest fallback a window lying outside the screens is still matched to the closest
  // one.
  return optional_monitor(d, d.monitor_from_window(handle_of(window), desktop::MonitorFallback::Nearest));
}

// Always an error, so that a page learns the value is unavailable and does not mistake a made-up
// point for the cursor.
Result<Json> window_cursor_position(Call&) {
  return std::unexpected("the cursor position is not reported by this desktop");
}

// Gives the labels only. A page passes one back as "label" to direct another window command at
// that window.
Result<Json> window_get_all_windows(Call& c) {
  Json out = Json::array();
  for (const auto& window : AppHandle(c.core).windows()) out.push_back(window.label());
  return out;
}

Result<Json> window_toggle_maximize(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  // The present state decides the direction. If it cannot be read, the call stops with the error
  // and the window is not changed.
  BUILTIN_TRY(maximized, window.is_maximized());
  return done(maximized ? window.unmaximize() : window.maximize());
}

// The caption's double click: a window that cannot be maximized stays as it is.
Result<Json> window_internal_toggle_maximize(Call& c) {
  BUILTIN_TRY(maximizable, has_style(c, desktop::style::kMaximizeBox));
  // A window without the maximize box gets a null reply, not an error. window_toggle_maximize,
  // called directly by its own command, makes no such check.
  if (!maximizable.get<bool>()) return Json(nullptr);
  return window_toggle_maximize(c);
}

Result<Json> window_is_always_on_top(Call& c) { return window_value(c, &Window::is_always_on_top); }
// Read from the system-menu bit of the window's style, the bit that carries the close button in
// the caption.
Result<Json> window_is_closable(Call& c) { return has_style(c, desktop::style::kSysMenu); }
Result<Json> window_is_decorated(Call& c) { return window_value(c, &Window::is_decorated); }
Result<Json> window_is_enabled(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  if (!window.exists()) return std::unexpected(closed_window_text(window.label()));
  return Json(true);  // the shell never disables its windows
}
Result<Json> window_is_focused(Call& c) { return window_value(c, &Window::is_focused); }
Result<Json> window_is_fullscreen(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  const auto& state = detail::Access::state(window);
  std::lock_guard lock(state->mutex);
  if (state->destroyed) return std::unexpected(closed_window_text(window.label()));
  // There is no separate flag: a window is fullscreen exactly while it remembers a rectangle to go
  // back to. `destroyed` is read under the same lock so that both answers belong to one moment.
  return Json(state->fullscreen_restore.has_value());
}
Result<Json> window_is_maximizable(Call& c) { return has_style(c, desktop::style::kMaximizeBox); }
Result<Json> window_is_maximized(Call& c) { return window_value(c, &Window::is_maximized); }
Result<Json> window_is_minimizable(Call& c) { return has_style(c, desktop::style::kMinimizeBox); }
Result<Json> window_is_minimized(Call& c) { return window_value(c, &Window::is_minimized); }
// The sizing frame's style bit stands for resizability; window_set_resizable sets and clears it.
Result<Json> window_is_resizable(Call& c) { return has_style(c, desktop::style::kThickFrame); }
Result<Json> window_is_visible(Call& c) { return window_value(c, &Window::is_visible); }

Result<Json> window_maximize(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  return done(window.maximize());
}
Result<Json> window_minimize(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  return done(window.minimize());
}

Result<Json> window_monitor_from_point(Call& c) {
  BUILTIN_TRY(x, number_arg(c.args, "x"));
  BUILTIN_TRY(y, number_arg(c.args, "y"));
  // Keeps the conversion below within the range of a 32-bit integer, whose largest value is about
  // 2.1e9. Converting a larger double would be undefined.
  if (std::abs(x) > 1e9 || std::abs(y) > 1e9) return std::unexpected("the point is off every screen");
  const desktop::Desktop& d = *c.core->desktop;
  // Rounding down instead of towards zero keeps points left of or above the origin on their own
  // side: -0.5 becomes -1, not 0, which could belong to a different monitor.
  const desktop::Point point{static_cast<std::int32_t>(std::floor(x)), static_cast<std::int32_t>(std::floor(y))};
  // The Null fallback makes a point between or beyond the screens answer null, in contrast to
  // window_current_monitor, which takes the nearest.
  return optional_monitor(d, d.monitor_from_point(point, desktop::MonitorFallback::Null));
}

// Takes the first monitor marked primary. One whose details cannot be read is passed over, and
// null is the answer when none is marked.
Result<Json> window_primary_monitor(Call& c) {
  const desktop::Desktop& d = *c.core->desktop;
  for (const auto monitor : d.monitors()) {
    if (const auto info = d.monitor_info(monitor); info && info->primary) return monitor_json(d, monitor);
  }
  return Json(nullptr);
}

Result<Json> window_scale_factor(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  if (!window.exists()) return std::unexpected(closed_window_text(window.label()));
  const desktop::Desktop& d = *c.core->desktop;
  const auto monitor = d.monitor_from_window(handle_of(window), desktop::MonitorFallback::Nearest);
  // Neither a missing monitor nor an unreadable DPI is an error here: both give 96 and so a scale
  // of 1.
  const auto dpi = monitor == desktop::kNoMonitor ? Result<std::uint32_t>(96u) : d.monitor_dpi(monitor);
  return Json((dpi ? *dpi : 96) / 96.0);
}

Result<Json> window_set_always_on_top(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  BUILTIN_TRY(on_top, bool_arg(c.args, "value"));
  return done(window.set_always_on_top(on_top));
}

// Works in three steps: read the window's mode under its lock, move the window with the lock
// released, then record the new mode. Going in stores the present rectangle and covers the nearest
// monitor; coming out moves back to the stored rectangle and forgets it.
Result<Json> window_set_fullscreen(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  BUILTIN_TRY(fullscreen, bool_arg(c.args, "value"));
  const auto& state = detail::Access::state(window);
  std::optional<desktop::Rect> restore;
  {
    std::lock_guard lock(state->mutex);
    if (state->destroyed) return std::unexpected(closed_window_text(window.label()));
    // A window already in the wanted mode is left alone. Without this a second "on" would store
    // the fullscreen rectangle as the one to return to, and the original size would be lost.
    if (state->fullscreen_restore.has_value() == fullscreen) return Json(nullptr);
    restore = state->fullscreen_restore;
  }
  desktop::Desktop& d = *c.core->desktop;
  const auto handle = handle_of(window);
  desktop::Rect target;
  if (fullscreen) {
    BUILTIN_TRY(rect, d.window_rect(handle));
    const auto monitor = d.monitor_from_window(handle, desktop::MonitorFallback::Nearest);
    BUILTIN_TRY(info, d.monitor_info(monitor));
    restore = rect;
    // The monitor's full rectangle, not its work area, so that the window also covers the space
    // the work area leaves out.
    target = info.rect;
  } else {
    // The optional holds a value here: this branch wants fullscreen off, and the check above has
    // already returned for a window that was not fullscreen.
    target = *restore;
    restore.reset();
  }
  // The flags ask the desktop to change only place and size, leaving the stacking order and the
  // active window as they are.
  if (auto moved = d.set_window_pos(handle, desktop::kTop, target, desktop::pos::kNoZOrder | desktop::pos::kNoActivate);
      !moved) {
    return std::unexpected(moved.error());
  }
  // Recorded only after the move has succeeded. A failed move returns above, so the stored mode
  // keeps matching what the window really shows.
  std::lock_guard lock(state->mutex);
  state->fullscreen_restore = restore;
  return Json(nullptr);
}

// A missing or null "value" removes the limit. A new limit is stored first and then applied at
// once to a window that is already larger.
Result<Json> window_set_max_size(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  std::optional<Size> max_size;
  if (const Json* value = find_arg(c.args, "value")) {
    BUILTIN_TRY(size, size_of(*value, "value"));
    max_size = size;
  }
  {
    // The block ends the lock before window.inner_size and window.set_size are called below, since
    // those work on the same window.
    const auto& state = detail::Access::state(window);
    std::lock_guard lock(state->mutex);
    if (state->destroyed) return std::unexpected(closed_window_text(window.label()));
    state->max_size = max_size;
  }
  if (!max_size) return Json(nullptr);
  BUILTIN_TRY(size, window.inner_size());
  // Exceeding the limit in one direction is enough to resize. With a limit of 1000x800, a window
  // of 900x700 returns here, while one of 1200x700 goes on.
  if (size.width <= max_size->width && size.height <= max_size->height) return Json(nullptr);
  return done(window.set_size(size));  // set_size brings it within the new limit
}

Result<Json> window_set_resizable(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  BUILTIN_TRY(resizable, bool_arg(c.args, "value"));
  if (!window.exists()) return std::unexpected(closed_window_text(window.label()));
  desktop::Desktop& d = *c.core->desktop;
  const auto handle = handle_of(window);
  // The sizing frame and the maximize box go together, so this also changes what
  // window|is_maximizable answers and whether a double click on the caption maximizes the window.
  constexpr std::uint32_t bits = desktop::style::kThickFrame | desktop::style::kMaximizeBox;
  const std::uint32_t style = d.window_style(handle);
  // Only these two bits are set or cleared; the rest of the style is written back as it was read.
  if (!d.set_window_style(handle, resizable ? style | bits : style & ~bits)) {
    return std::unexpected(fmt::format("the window `{}` cannot change its frame", window.label()));
  }
  return Json(nullptr);
}

// "value" is required here, unlike in window_set_max_size, where leaving it out has a meaning of
// its own.
Result<Json> window_set_size(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  const Json* value = find_arg(c.args, "value");
  if (value == nullptr) return std::unexpected(missing_text("value"));
  BUILTIN_TRY(size, size_of(*value, "value"));
  return done(window.set_size(size));
}

// A drag follows the pointer, which the window manager owns: the shell only checks that the
// window is there to be dragged.
Result<Json> window_start_dragging(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  if (!window.exists()) return std::unexpected(closed_window_text(window.label()));
  return Json(nullptr);
}

// Checks the direction by exact, case-sensitive name and then does the same as a plain drag, so
// "NorthEast" passes and "northeast" does not.
Result<Json> window_start_resize_dragging(Call& c) {
  BUILTIN_TRY(direction, text_arg(c.args, "value"));
  constexpr std::array<std::string_view, 8> kDirections{"East",  "North",     "NorthEast", "NorthWest",
                                                        "South", "SouthEast", "SouthWest", "West"};
  if (std::find(kDirections.begin(), kDirections.end(), direction) == kDirections.end()) {
    return std::unexpected(fmt::format("`{}` is not a resize direction", direction));
  }
  return window_start_dragging(c);
}

Result<Json> window_theme(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  if (!window.exists()) return std::unexpected(closed_window_text(window.label()));
  return Json("light");  // the shell's windows have no dark frame
}

Result<Json> window_title(Call& c) { return window_value(c, &Window::title); }

// ---- Web views: each window carries one web view with the window's label.

Result<Json> webview_create_webview(Call& c) {
  BUILTIN_TRY(window, text_arg(c.args, "windowLabel"));
  if (!AppHandle(c.core).get_window(window)) return std::unexpected(fmt::format("there is no window `{}`", window));
  return std::unexpected(
      fmt::format("the window `{}` already has its web view: a window carries one, create a web view window instead",
                  window));
}

// Builds a WindowConfig from the page's options and has the application create the window. Only
// "label" is required; an option that is absent or null leaves the configuration's own default.
// All options are checked before anything is created, so a bad one leaves no half-made window
// behind. The reply is the new window's label.
Result<Json> webview_create_webview_window(Call& c) {
  const Json* options = find_arg(c.args, "options");
  if (options == nullptr) return std::unexpected(missing_text("options"));
  if (!options->is_object()) return std::unexpected(type_text("options", "an object"));
  WindowConfig config;
  BUILTIN_TRY(label, text_arg(*options, "label"));
  config.label = label;
  BUILTIN_TRY(url, optional_text_arg(*options, "url"));
  if (url) config.url = *url;
  BUILTIN_TRY(title, optional_text_arg(*options, "title"));
  if (title) config.title = *title;
  BUILTIN_TRY(agent, optional_text_arg(*options, "userAgent"));
  config.user_agent = agent;
  // Either field on its own starts the size check, which needs both. A page giving only "width"
  // therefore gets an error and not a guessed height.
  if (find_arg(*options, "width") || find_arg(*options, "height")) {
    BUILTIN_TRY(size, size_of(*options, "options"));
    config.size = size;
  }
  // The same rule as for the size: "x" without "y" fails as a missing argument.
  if (find_arg(*options, "x") || find_arg(*options, "y")) {
    BUILTIN_TRY(x, number_arg(*options, "x"));
    BUILTIN_TRY(y, number_arg(*options, "y"));
    if (std::abs(x) > 1e6 || std::abs(y) > 1e6) return std::unexpected("the window would be off every screen");
    // The bound above keeps both values within the range of an int; the conversion drops the
    // fraction, so 10.7 becomes 10.
    config.position = Position{static_cast<int>(x), static_cast<int>(y)};
  }
  // Overwrites `out` only when the option is there, so defaults survive. A failed read returns
  // from this lambda alone, which is why the loop below has to pass the error on.
  const auto flag = [&](std::string_view key, bool& out) -> Result<void> {
    if (find_arg(*options, key) == nullptr) return {};
    BUILTIN_TRY(value, bool_arg(*options, key));
    out = value;
    return {};
  };
  for (const auto& [key, out] : {std::pair<std::string_view, bool*>{"visible", &config.visible},
                                 {"focus", &config.focused},
                                 {"alwaysOnTop", &config.always_on_top},
                                 {"decorations", &config.decorations}}) {
    if (auto read = flag(key, *out); !read) return std::unexpected(read.error());
  }
  // Takes the configuration by move, so `config` is not to be read after this line. An error from
  // the creation is the command's error.
  BUILTIN_TRY(window, AppHandle(c.core).create_window(std::move(config)));
  return Json(window.label());
}

Result<Json> webview_get_all_webviews(Call& c) {
  Json out = Json::array();
  for (const auto& window : AppHandle(c.core).windows()) {
    // The two labels are the same by construction, since a window and its web view share one.
    out.push_back({{"label", window.label()}, {"windowLabel", window.label()}});
  }
  return out;
}

Result<Json> webview_internal_toggle_devtools(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  const auto& state = detail::Access::state(window);
  std::lock_guard lock(state->mutex);
  if (state->destroyed) return std::unexpected(closed_window_text(window.label()));
  // Flips a flag in the window's state. The reply does not say which way it went.
  state->devtools_open = !state->devtools_open;
  return Json(nullptr);
}

Result<Json> webview_set_webview_zoom(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  BUILTIN_TRY(zoom, number_arg(c.args, "value"));
  // Both ends are accepted. number_arg has already refused NaN, which this comparison would let
  // pass.
  if (zoom < 0.1 || zoom > 10) return std::unexpected("the zoom must be between 0.1 and 10");
  const auto& state = detail::Access::state(window);
  std::lock_guard lock(state->mutex);
  if (state->destroyed) return std::unexpected(closed_window_text(window.label()));
  state->zoom = zoom;
  return Json(nullptr);
}

// The web view fills its window.
Result<Json> webview_webview_position(Call& c) {
  BUILTIN_TRY(window, target_window(c));
  if (!window.exists()) return std::unexpected(closed_window_text(window.label()));
  return position_json(0, 0);
}
Result<Json> webview_webview_size(Call& c) { return window_size(c); }

// ---- Events

// Event names a page may use: letters, digits and `-`, `/`, `:`, `_`.
Result<std::string> event_arg(const Json& args) {
  BUILTIN_TRY(event, text_arg(args, "event"));
  // An empty name is tested separately because all_of is true for an empty range.
  const bool valid = !event.empty() && std::all_of(event.begin(), event.end(), [](char ch) {
    // The cast is needed: isalnum is undefined for negative values, which the bytes of non-ASCII
    // text have where char is signed. "file-drop:1" is a valid name, while "a b" and "a.b" are
    // refused.
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '-' || ch == '/' || ch == ':' || ch == '_';
  });
  if (!valid) {
    return std::unexpected(
        fmt::format("invalid event name `{}`: only letters, digits, `-`, `/`, `:` and `_` are allowed", event));
  }
  return event;
}

// Shared by event|listen and app|register_listener, which differ only in `scope`. The reply is the
// listener's id, which the page must give back together with the event name to remove it.
Result<Json> add_listener(Call& c, std::string scope) {
  BUILTIN_TRY(event, event_arg(c.args));
  // The pointer goes into the request's arguments, which outlive this call; the value itself is
  // copied into the table below.
  const Json* handler = find_arg(c.args, "handler");
  std::lock_guard lock(c.state.mutex);
  // Checked before an id is taken, under the same lock as the insertion, so that parallel calls
  // cannot pass the limit together.
  if (c.state.listeners.size() >= kListenerLimit) {
    return std::unexpected(fmt::format("too many listeners are registered (at most {})", kListenerLimit));
  }
  const std::uint64_t id = c.state.next_listener++;
  c.state.listeners.emplace(
      id, PageListener{std::move(scope), event, c.request.window_label, handler ? *handler : Json(nullptr)});
  return Json(id);
}

// `id_key` is the argument's name, which differs between the two commands: "eventId" for events
// and "id" for the application.
Result<Json> remove_listener(Call& c, std::string_view scope, std::string_view id_key) {
  BUILTIN_TRY(event, event_arg(c.args));
  BUILTIN_TRY(id, index_arg(c.args, id_key));
  std::lock_guard lock(c.state.mutex);
  const auto found = c.state.listeners.find(id);
  // The id alone is not enough: scope and event name must match too. An unknown id and a mismatch
  // give the same error, and nothing is removed in either case.
  if (found == c.state.listeners.end() || found->second.scope != scope || found->second.event != event) {
    return std::unexpected(fmt::format("no listener {} is registered for `{}`", id, event));
  }
  c.state.listeners.erase(found);
  return Json(nullptr);
}

// A missing payload and a null one are delivered alike, as null.
Json payload_arg(const Json& args) {
  const auto found = args.find("payload");
  return found == args.end() ? Json(nullptr) : *found;
}

Result<Json> event_emit(Call& c) {
  BUILTIN_TRY(event, event_arg(c.args));
  // No target means every window, the sending one included. The calling window's label goes along
  // as the emitter. The built-in state's lock is not held here, as its rule demands.
  c.core->deliver(EmittedEvent{event, payload_arg(c.args), std::nullopt, c.request.window_label});
  return Json(nullptr);
}

Result<Json> event_emit_to(Call& c) {
  BUILTIN_TRY(event, event_arg(c.args));
  const Json* target = find_arg(c.args, "target");
  if (target == nullptr) return std::unexpected(missing_text("target"));
  // The target may be the label itself or an object that carries it, so "main" and {"label":
  // "main"} are the same. An object without a label ends in the error below.
  const Json* label = target->is_object() ? find_arg(*target, "label") : target;
  if (label == nullptr || !label->is_string()) return std::unexpected(type_text("target", "a window label"));
  c.core->deliver(EmittedEvent{event, payload_arg(c.args), label->get<std::string>(), c.request.window_label});
  return Json(nullptr);
}

Result<Json> event_listen(Call& c) { return add_listener(c, "event"); }
Result<Json> event_unlisten(Call& c) { return remove_listener(c, "event", "eventId"); }

// ---- The application

Result<Json> app_bundle_type(Call&) { return Json(nullptr); }  // not run from an installer's bundle
Result<Json> app_identifier(Call& c) { return Json(c.core->info.identifier); }
Result<Json> app_luvex_version(Call&) { return Json(kShellVersion); }
Result<Json> app_name(Call& c) { return Json(c.core->info.product_name); }
Result<Json> app_register_listener(Call& c) { return add_listener(c, "app"); }
Result<Json> app_remove_listener(Call& c) { return remove_listener(c, "app", "id"); }
Result<Json> app_version(Call& c) { return Json(c.core->info.version); }

// ---- Paths

Result<std::string> path_arg(const Json& args, std::string_view key = "path") { return text_arg(args, key); }

// Refuses the whole list when one element is not a string; an empty list is accepted and left to
// the caller.
Result<std::vector<std::string>> paths_arg(const Json& args) {
  const Json* paths = find_arg(args, "paths");
  if (paths == nullptr) return std::unexpected(missing_text("paths"));
  const auto bad = std::unexpected(type_text("paths", "a list of strings"));
  if (!paths->is_array()) return bad;
  std::vector<std::string> out;
  for (const auto& path : *paths) {
    if (!path.is_string()) return bad;
    out.push_back(path.get<std::string>());
  }
  return out;
}

// Normalizes by text alone, without asking the file system, so links are not followed and the path
// need not exist. "a/./b/../c" becomes "a/c", and an empty path becomes "." so that a page never
// receives an empty string.
std::string normal_text(const fs::path& path) {
  const std::string out = path_to_utf8(path.lexically_normal());
  return out.empty() ? "." : out;
}

// HOME is preferred where both variables are set; USERPROFILE is the usual one on Windows.
std::optional<fs::path> home_dir() {
  if (auto home = env_os("HOME")) return path_from_utf8(*home);
  if (auto profile = env_os("USERPROFILE")) return path_from_utf8(*profile);
  return std::nullopt;
}

// The standard folders by name. The per-user ones are the local application-data folder, the
// one place the program keeps its own files; the application's are its identifier's folder there.
Result<fs::path> standard_folder(const AppCore& core, const std::string& name) {
  // Adds `below` to the local application-data folder, or gives nothing when that folder is
  // unknown. An empty `below` returns the base itself, since joining an empty path would add a
  // trailing separator.
  const auto data = [&](std::string_view below) -> std::optional<fs::path> {
    auto base = local_app_data_dir();
    if (!base) return std::nullopt;
    return below.empty() ? *base : *base / path_from_utf8(below);
  };
  const std::string& id = core.info.identifier;
  std::optional<fs::path> folder;
  if (name == "AppCache") {
    folder = data(id + "/cache");
  } else if (name == "AppConfig" || name == "AppData" || name == "AppLocalData") {
    folder = data(id);
  } else if (name == "AppLog") {
    folder = data(id + "/logs");
  } else if (name == "Cache" || name == "Config" || name == "Data" || name == "LocalData") {
    folder = data("");
  } else if (name == "Home") {
    folder = home_dir();
  } else if (name == "Resource") {
    folder = core.resource_dir;
  } else if (name == "Temp") {
    std::error_code error;
    // The form with an error code does not throw. On failure `folder` stays empty and the common
    // check at the end reports it.
    const auto temp = fs::temp_directory_path(error);
    if (!error) folder = temp;
  } else {
    // A name outside the list is a different error from a known folder that this system cannot
    // provide.
    return std::unexpected(fmt::format("`{}` is not a known folder", name));
  }
  if (!folder) return std::unexpected(fmt::format("the folder `{}` is not available", name));
  return *folder;
}

Result<Json> path_resolve_directory(Call& c) {
  BUILTIN_TRY(name, text_arg(c.args, "directory"));
  BUILTIN_TRY(folder, standard_folder(*c.core, name));
  BUILTIN_TRY(below, optional_text_arg(c.args, "path"));
  // Without "path" the folder itself is returned. The result is only worked out, not created or
  // looked for on disk.
  return Json(normal_text(below ? folder / path_from_utf8(*below) : folder));
}

// Reads the parts from the last to the first, putting each in front of what it has, and stops as
// soon as the result is absolute. For ["/a", "b", "/c", "d"] it takes "d", then "/c/d", and never
// looks at "b" or "/a".
Result<Json> path_resolve(Call& c) {
  BUILTIN_TRY(paths, paths_arg(c.args));
  fs::path out;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->empty()) continue;
    out = out.empty() ? path_from_utf8(*it) : path_from_utf8(*it) / out;
    if (out.is_absolute()) break;
  }
  // Still relative after the whole list, or empty because the list was: the current folder goes in
  // front.
  if (!out.is_absolute()) {
    std::error_code error;
    const auto here = fs::current_path(error);
    if (error) return std::unexpected("the current folder is not available");
    out = here / out;
  }
  std::string text = normal_text(out);
  // Joining the current folder with an empty path leaves a separator at the end: an empty list in
  // "/home/u" gives "/home/u/", which is cut to "/home/u". The length check keeps the root "/"
  // whole.
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return Json(text);
}

Result<Json> path_normalize(Call& c) {
  BUILTIN_TRY(path, path_arg(c.args));
  return Json(normal_text(path_from_utf8(path)));
}

// Joins as text, unlike path_resolve: an absolute part does not restart the path. ["a", "/b"]
// becomes "a//b" and normalizes to "a/b"; ["a", "..", "b"] gives "b". With no non-empty parts the
// answer is ".".
Result<Json> path_join(Call& c) {
  BUILTIN_TRY(paths, paths_arg(c.args));
  std::string joined;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += path;
  }
  return Json(normal_text(path_from_utf8(joined)));
}

Result<Json> path_dirname(Call& c) {
  BUILTIN_TRY(path, path_arg(c.args));
  fs::path p = path_from_utf8(path);
  if (p.has_filename() == false && p.has_relative_path()) p = p.parent_path();  // "a/b/" is "a/b"
  // A single name such as "a" has an empty parent and gives the error below, while the root is its
  // own parent and is returned as it is.
  const fs::path parent = p.parent_path();
  if (parent.empty()) return std::unexpected(fmt::format("the path `{}` has no parent folder", path));
  return Json(path_to_utf8(parent));
}

Result<Json> path_extname(Call& c) {
  BUILTIN_TRY(path, path_arg(c.args));
  const std::string extension = path_to_utf8(path_from_utf8(path).extension());
  // Covers both no extension and a lone dot at the end, as in "a.". The leading dot is cut from
  // the answer, so "a.tar.gz" gives "gz". A name such as ".profile" counts as having no extension.
  if (extension.size() <= 1) return std::unexpected(fmt::format("the path `{}` has no extension", path));
  return Json(extension.substr(1));
}

Result<Json> path_basename(Call& c) {
  BUILTIN_TRY(path, path_arg(c.args));
  fs::path p = path_from_utf8(path);
  // As in path_dirname, "a/b/" is taken as "a/b" and gives "b". The second condition keeps the
  // root from being reduced further.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  std::string name = path_to_utf8(p.filename());
  if (name.empty()) return std::unexpected(fmt::format("the path `{}` has no last part", path));
  BUILTIN_TRY(ext, optional_text_arg(c.args, "ext"));
  // The ending is removed only when something remains: "b.txt" with ".txt" gives "b", but a file
  // called exactly ".txt" keeps its name. The text is compared as given, so "txt" without the dot
  // would leave "b.".
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
  return Json(name);
}

Result<Json> path_is_absolute(Call& c) {
  BUILTIN_TRY(path, path_arg(c.args));
  return Json(path_from_utf8(path).is_absolute());
}

// ---- Images: raw RGBA pixels, or an encoded PNG whose size its header gives.

Result<ImageEntry> png_image(const Bytes& bytes) {
  // A PNG starts with 8 signature bytes, then the first chunk's 4-byte length and its 4-byte type,
  // which must be IHDR, followed by width and height. That makes 24 bytes, and the length test has
  // to come first so that the later reads stay inside the buffer.
  if (bytes.size() < 24 || !is_png(bytes) ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()) + 12, 4) != "IHDR") {
    return std::unexpected("the bytes are not a PNG image");
  }
  // PNG stores its numbers with the highest byte first. The bytes 0, 0, 1, 0 give 256. Widening
  // before the shift keeps the top byte from landing in a signed int's sign bit.
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
           std::uint32_t{bytes[at + 3]};
  };
  // Only the size from the header goes into the entry, and the empty pixels mark it as an encoded
  // image. The chunks after the header are not checked.
  ImageEntry image{be32(16), be32(20), std::nullopt};
  if (image.width == 0 || image.height == 0) return std::unexpected("the PNG image has no pixels");
  return image;
}

Result<Bytes> bytes_arg(const Json& args, std::string_view key) {
  const Json* value = find_arg(args, key);
  if (value == nullptr) return std::unexpected(missing_text(key));
  const auto bad = std::unexpected(type_text(key, "a list of bytes"));
  if (!value->is_array()) return bad;
  Bytes out;
  out.reserve(value->size());
  for (const auto& byte : *value) {
    // The type is tested before the value is read. 256, -1 and 1.5 are refused and not cut down to
    // a byte.
    if (!is_count(byte) || byte.get<std::uint64_t>() > 255) return bad;
    out.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
  }
  return out;
}

Result<Json> image_new(Call& c) {
  BUILTIN_TRY(rgba, bytes_arg(c.args, "rgba"));
  BUILTIN_TRY(width, index_arg(c.args, "width"));
  BUILTIN_TRY(height, index_arg(c.args, "height"));
  // Four bytes per pixel, so a 2x3 image needs exactly 24. The upper bounds come before the
  // product: 65535 * 65535 * 4 is about 1.7e10, far inside 64 bits, so the multiplication cannot
  // wrap and match a short buffer.
  if (width == 0 || height == 0 || width > 65535 || height > 65535 || rgba.size() != width * height * 4) {
    return std::unexpected(fmt::format("{} bytes are not the RGBA pixels of a {}x{} image", rgba.size(), width, height));
  }
  BUILTIN_TRY(rid, add_resource(c.state, ImageEntry{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                                    std::move(rgba)}));
  return Json(rid);
}

Result<Json> image_from_bytes(Call& c) {
  BUILTIN_TRY(bytes, bytes_arg(c.args, "bytes"));
  BUILTIN_TRY(image, png_image(bytes));
  BUILTIN_TRY(rid, add_resource(c.state, image));
  return Json(rid);
}

Result<Json> image_from_path(Call& c) {
  BUILTIN_TRY(path, path_arg(c.args));
  // Through the one file reader: a FIFO or a device named by the page would hold the call.
  auto read = system::read_file(path_from_utf8(path), kImageFileLimit);
  if (!read) return std::unexpected(fmt::format("the image `{}` cannot be read: {}", path, read.error().message()));
  if (read->size() > kImageFileLimit) return std::unexpected(fmt::format("the image `{}` is too large", path));
  const Bytes bytes(read->begin(), read->end());
  BUILTIN_TRY(image, png_image(bytes));
  BUILTIN_TRY(rid, add_resource(c.state, image));
  return Json(rid);
}

Result<Json> image_rgba(Call& c) {
  return with_entry<ImageEntry>(c, [](ImageEntry& image) -> Result<Json> {
    // Applies to the entries made by image_from_bytes and image_from_path. Pixels passed to
    // image_new are returned as they were given.
    if (!image.rgba) return std::unexpected("the pixels of an encoded image are not decoded by the shell");
    return Json(*image.rgba);
  });
}

Result<Json> image_size(Call& c) {
  return with_entry<ImageEntry>(c, [](ImageEntry& image) -> Result<Json> { return size_json(image.width, image.height); });
}

// ---- Menus

bool has_items(const MenuEntry& menu) { return menu.kind == "Menu" || menu.kind == "Submenu"; }

// Whether `inner` is `outer` or lies somewhere inside it; the caller holds the state's lock.
bool lies_within(BuiltinState& state, std::uint64_t inner, std::uint64_t outer) {
  // Searches the members depth first. It ends because add_items, which calls it before each
  // insertion, never lets a menu contain itself. Members that have been closed, and entries that
  // are not menus, count as containing nothing.
  if (inner == outer) return true;
  const auto found = state.resources.find(outer);
  if (found == state.resources.end()) return false;
  const auto* menu = std::get_if<MenuEntry>(&found->second);
  if (menu == nullptr) return false;
  return std::any_of(menu->items.begin(), menu->items.end(), [&](std::uint64_t item) { return lies_within(state, inner, item); });
}

// Reads and checks the options first, then takes the lock once for checking the members, drawing
// the ids and inserting. No test for loops is needed: the new menu has no resource id until the
// end, so none of its members can already contain it.
Result<Json> menu_new(Call& c) {
  BUILTIN_TRY(kind, text_arg(c.args, "kind"));
  constexpr std::array<std::string_view, 6> kKinds{"Check", "Icon", "Menu", "MenuItem", "Predefined", "Submenu"};
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end()) {
    return std::unexpected(fmt::format("`{}` is not a kind of menu item", kind));
  }
  // Stands in for missing options so that the code below can read from one object either way. It
  // has to outlive `options`, which may point to it.
  const Json empty = Json::object();
  const Json* options = find_arg(c.args, "options");
  if (options == nullptr) options = &empty;
  if (!options->is_object()) return std::unexpected(type_text("options", "an object"));
  MenuEntry entry{.kind = kind};
  BUILTIN_TRY(id, optional_text_arg(*options, "id"));
  BUILTIN_TRY(text, optional_text_arg(*options, "text"));
  BUILTIN_TRY(item, optional_text_arg(*options, "item"));  // the predefined item's name
  BUILTIN_TRY(accelerator, optional_text_arg(*options, "accelerator"));
  BUILTIN_TRY(icon, optional_rid_arg(*options, "icon"));
  // "text" wins over "item", and with neither the text is empty.
  entry.text = text.value_or(item.value_or(""));
  entry.accelerator = accelerator;
  entry.icon = icon;
  if (find_arg(*options, "enabled")) {
    BUILTIN_TRY(enabled, bool_arg(*options, "enabled"));
    entry.enabled = enabled;
  }
  if (find_arg(*options, "checked")) {
    BUILTIN_TRY(checked, bool_arg(*options, "checked"));
    entry.checked = checked;
  }
  std::vector<std::uint64_t> items;
  if (const Json* listed = find_arg(*options, "items")) {
    if (!listed->is_array()) return std::unexpected(type_text("items", "a list of resource ids"));
    for (const auto& one : *listed) {
      BUILTIN_TRY(rid, rid_of(one, "items"));
      items.push_back(rid);
    }
  }
  // From here to the insertion the lock is held throughout, so a member that was checked cannot be
  // closed before the menu that lists it is in the table.
  std::lock_guard lock(c.state.mutex);
  for (const auto rid : items) {
    BUILTIN_TRY(member, entry_of<MenuEntry>(c.state, rid));
    // Only submenus and items may be nested; a top-level "Menu" stays at the top.
    if (member->kind == "Menu") return std::unexpected(fmt::format("the menu {} cannot go inside another menu", rid));
  }
  // An explicit empty list is accepted for a plain item; only actual members are refused.
  if (!items.empty() && !has_items(entry)) return std::unexpected(fmt::format("a {} has no items", kind));
  entry.items = std::move(items);
  // The argument of value_or is worked out in either case, so the counter also moves on when the
  // page gave an id. Default ids can therefore skip numbers.
  entry.id = id.value_or(fmt::format("{}", c.state.next_menu_id++));
  if (c.state.resources.size() >= kResourceLimit) {
    return std::unexpected(fmt::format("too many resources are open (at most {})", kResourceLimit));
  }
  const std::uint64_t rid = c.state.next_rid++;
  c.state.resources.emplace(rid, std::move(entry));
  return Json(rid);
}

// Puts the "items" of the call into the menu at `position` (nothing: at the end).
Result<Json> add_items(Call& c, std::optional<std::size_t> position) {
  const Json* listed = find_arg(c.args, "items");
  if (listed == nullptr) return std::unexpected(missing_text("items"));
  std::vector<std::uint64_t> items;
  // Tells a single [rid, kind] pair from a list. [5, "MenuItem"] is one item because its second
  // element is a string; [5, 6] and [[5, "MenuItem"], [6, "Check"]] are lists of two. A bare
  // number takes the other branch.
  if (listed->is_array() && !(listed->size() == 2 && (*listed)[1].is_string())) {
    for (const auto& one : *listed) {
      BUILTIN_TRY(rid, rid_of(one, "items"));
      items.push_back(rid);
    }
  } else {
    BUILTIN_TRY(rid, rid_of(*listed, "items"));
    items.push_back(rid);
  }
  BUILTIN_TRY(rid, rid_arg(c.args));
  std::lock_guard lock(c.state.mutex);
  BUILTIN_TRY(menu, entry_of<MenuEntry>(c.state, rid));
  if (!has_items(*menu)) return std::unexpected(fmt::format("the menu item {} has no items", rid));
  // Each item is checked before the first is inserted, so a bad one leaves the menu as it was.
  for (const auto item : items) {
    BUILTIN_TRY(member, entry_of<MenuEntry>(c.state, item));
    if (member->kind == "Menu") return std::unexpected(fmt::format("the menu {} cannot go inside another menu", item));
    // Asks whether the menu being extended already lies inside the item. If menu 3 holds submenu
    // 4, putting 3 into 4 is refused because 4 lies within 3. This keeps the nesting free of
    // loops, which lies_within itself needs in order to end.
    if (lies_within(c.state, rid, item)) return std::unexpected(fmt::format("the menu {} cannot go inside itself", item));
  }
  // A position beyond the end means the end: 9 in a menu of three items becomes 3. The items keep
  // their given order and land together at that place.
  const std::size_t at = std::min(position.value_or(menu->items.size()), menu->items.size());
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
  return Json(nullptr);
}

Result<Json> menu_append(Call& c) { return add_items(c, std::nullopt); }
Result<Json> menu_prepend(Call& c) { return add_items(c, 0); }
Result<Json> menu_insert(Call& c) {
  BUILTIN_TRY(position, index_arg(c.args, "position"));
  return add_items(c, position);
}

Result<Json> menu_remove(Call& c) {
  BUILTIN_TRY(item, rid_arg(c.args, "item"));
  return with_entry<MenuEntry>(c, [&](MenuEntry& menu) -> Result<Json> {
    // Removes the first occurrence only, as the same item may be listed more than once. The item's
    // own entry stays open until the page closes it.
    const auto found = std::find(menu.items.begin(), menu.items.end(), item);
    if (found == menu.items.end()) return std::unexpected(fmt::format("the menu item {} is not in this menu", item));
    menu.items.erase(found);
    return Json(nullptr);
  });
}

Result<Json> menu_remove_at(Call& c) {
  BUILTIN_TRY(position, index_arg(c.args, "position"));
  return with_entry<MenuEntry>(c, [&](MenuEntry& menu) -> Result<Json> {
    // A position past the end is not an error; null tells the page that nothing was removed.
    // Otherwise the reply is the removed item's id, which is still valid and can be inserted
    // elsewhere.
    if (position >= menu.items.size()) return Json(nullptr);
    const std::uint64_t removed = menu.items[position];
    menu.items.erase(menu.items.begin() + static_cast<std::ptrdiff_t>(position));
    return Json(removed);
  });
}

Result<Json> menu_items(Call& c) {
  return with_entry<MenuEntry>(c, [](MenuEntry& menu) -> Result<Json> { return Json(menu.items); });
}

// Searches the direct members only, not those of submenus, and gives the first whose own id
// matches.
Result<Json> menu_get(Call& c) {
  BUILTIN_TRY(id, text_arg(c.args, "id"));
  BUILTIN_TRY(rid, rid_arg(c.args));
  std::lock_guard lock(c.state.mutex);
  BUILTIN_TRY(menu, entry_of<MenuEntry>(c.state, rid));
  for (const auto item : menu->items) {
    // Members are looked up one by one because a listed item may have been closed in the meantime;
    // such an id is passed over.
    if (auto member = entry_of<MenuEntry>(c.state, item); member && (*member)->id == id) return Json(item);
  }
  return Json(nullptr);
}

Result<Json> menu_popup(Call& c) {
  BUILTIN_TRY(window, optional_text_arg(c.args, "window"));
  const std::string label = window.value_or(c.request.window_label);
  // The window is looked up before the state's lock is taken, since that lock must not be held
  // during calls to the application.
  if (!AppHandle(c.core).get_window(label)) return std::unexpected(fmt::format("there is no window `{}`", label));
  return with_entry<MenuEntry>(c, [&](MenuEntry& menu) -> Result<Json> {
    if (!has_items(menu)) return std::unexpected("only a menu can pop up");
    return Json(nullptr);
  });
}

// Makes a menu with one "Edit" submenu of six predefined items and returns the menu's resource id.
// The lock is held throughout, so the whole set appears at once.
Result<Json> menu_create_default(Call& c) {
  std::lock_guard lock(c.state.mutex);
  // Six items, the submenu and the menu make eight entries. Room for the full set is checked up
  // front, so that the limit cannot stop the work halfway: with 4088 entries open it still fits,
  // with 4089 it does not.
  if (c.state.resources.size() + 8 > kResourceLimit) {
    return std::unexpected(fmt::format("too many resources are open (at most {})", kResourceLimit));
  }
  // Inserts without locking or checking the limit, as both are done above; add_resource would lock
  // the same mutex a second time. Each entry gets its own default id.
  const auto add = [&](MenuEntry entry) {
    const std::uint64_t rid = c.state.next_rid++;
    entry.id = fmt::format("{}", c.state.next_menu_id++);
    c.state.resources.emplace(rid, std::move(entry));
    return rid;
  };
  MenuEntry edit{.kind = "Submenu", .text = "Edit"};
  for (const char* item : {"Undo", "Redo", "Cut", "Copy", "Paste", "SelectAll"}) {
    edit.items.push_back(add(MenuEntry{.kind = "Predefined", .text = item}));
  }
  // The inner call runs first, so the submenu has its id before the menu that lists it is stored.
  return Json(add(MenuEntry{.kind = "Menu", .items = {add(std::move(edit))}}));
}

Result<Json> menu_set_as_app_menu(Call& c) {
  BUILTIN_TRY(rid, rid_arg(c.args));
  return with_entry<MenuEntry>(c, [&](MenuEntry& menu) -> Result<Json> {
    if (menu.kind != "Menu") return std::unexpected("only a menu can be the application's menu");
    // The former menu's id goes back to the page, which may want to restore it; it is not closed
    // here.
    const auto previous = c.state.app_menu;
    c.state.app_menu = rid;
    return previous ? Json(*previous) : Json(nullptr);
  });
}

Result<Json> menu_set_as_window_menu(Call& c) {
  BUILTIN_TRY(window, optional_text_arg(c.args, "window"));
  const std::string label = window.value_or(c.request.window_label);
  if (!AppHandle(c.core).get_window(label)) return std::unexpected(fmt::format("there is no window `{}`", label));
  BUILTIN_TRY(rid, rid_arg(c.args));
  return with_entry<MenuEntry>(c, [&](MenuEntry& menu) -> Result<Json> {
    if (menu.kind != "Menu") return std::unexpected("only a menu can be a window's menu");
    const auto found = c.state.window_menus.find(label);
    // Copied before the assignment on the next line overwrites it.
    const Json previous = found == c.state.window_menus.end() ? Json(nullptr) : Json(found->second);
    c.state.window_menus[label] = rid;
    return previous;
  });
}

// Menus of another system's menu bar: nothing to do here once the submenu is known.
Result<Json> menu_nsapp_only(Call& c) {
  return with_entry<MenuEntry>(c, [](MenuEntry& menu) -> Result<Json> {
    if (menu.kind != "Submenu") return std::unexpected("only a submenu can take this place");
    return Json(nullptr);
  });
}

Result<Json> menu_text(Call& c) {
  return with_entry<MenuEntry>(c, [](MenuEntry& menu) -> Result<Json> { return Json(menu.text); });
}
Result<Json> menu_set_text(Call& c) {
  BUILTIN_TRY(text, text_arg(c.args, "text"));
  return with_entry<MenuEntry>(c, [&](MenuEntry& menu) -> Result<Json> {
    menu.text = text;
    return Json(nullptr);
  });
}
Result<Json> menu_is_enabled(Call& c) {
  return with_entry<MenuEntry>(c, [](MenuEntry& menu) -> Result<Json> { return Json(menu.enabled); });
}
Result<Json> menu_set_enabled(Call& c) {
  BUILTIN_TRY(enabled, bool_arg(c.args, "enabled"));
  return with_entry<MenuEntry>(c, [&](MenuEntry& menu) -> Result<Json> {
    menu.enabled = enabled;
    return Json(nullptr);
  });
}
Result<Json> menu_is_checked(Call& c) {
  return with_entry<MenuEntry>(c, [](MenuEntry& menu) -> Result<Json> {
    // Checked in the getter too, so that another kind of item gives an error and not a meaningless
    // false.
    if (menu.kind != "Check") return std::unexpected("only a check item has a check mark");
    return Json(menu.checked);
  });
}
Result<Json> menu_set_checked(Call& c) {
  BUILTIN_TRY(checked, bool_arg(c.args, "checked"));
  return with_entry<MenuEntry>(c, [&](MenuEntry& menu) -> Result<Json> {
    if (menu.kind != "Check") return std::unexpected("only a check item has a check mark");
    menu.checked = checked;
    return Json(nullptr);
  });
}
Result<Json> menu_set_accelerator(Call& c) {
  // A missing or null accelerator clears the one that was set.
  BUILTIN_TRY(accelerator, optional_text_arg(c.args, "accelerator"));
  return with_entry<MenuEntry>(c, [&](MenuEntry& menu) -> Result<Json> {
    if (has_items(menu)) return std::unexpected("a menu has no accelerator");
    menu.accelerator = accelerator;
    return Json(nullptr);
  });
}
Result<Json> menu_set_icon(Call& c) {
  BUILTIN_TRY(icon, optional_rid_arg(c.args, "icon"));
  BUILTIN_TRY(rid, rid_arg(c.args));
  std::lock_guard lock(c.state.mutex);
  // The image is looked up only to be sure that the id names an open image; the menu item stores
  // the id, not the image. Null skips the check and removes the icon.
  if (icon) {
    BUILTIN_TRY(image, entry_of<ImageEntry>(c.state, *icon));
    (void)image;
  }
  BUILTIN_TRY(menu, entry_of<MenuEntry>(c.state, rid));
  if (menu->kind != "Icon") return std::unexpected("only an icon item has an icon");
  menu->icon = icon;
  return Json(nullptr);
}

// ---- Tray icons

Result<Json> tray_new(Call& c) {
  const Json empty = Json::object();
  const Json* options = find_arg(c.args, "options");
  if (options == nullptr) options = &empty;
  if (!options->is_object()) return std::unexpected(type_text("options", "an object"));
  TrayEntry tray;
  BUILTIN_TRY(id, optional_text_arg(*options, "id"));
  BUILTIN_TRY(tooltip, optional_text_arg(*options, "tooltip"));
  BUILTIN_TRY(title, optional_text_arg(*options, "title"));
  BUILTIN_TRY(temp_dir, optional_text_arg(*options, "tempDirPath"));
  BUILTIN_TRY(menu, optional_rid_arg(*options, "menu"));
  BUILTIN_TRY(icon, optional_rid_arg(*options, "icon"));
  tray.tooltip = tooltip;
  tray.title = title;
  tray.temp_dir = temp_dir;
  tray.menu = menu;
  tray.icon = icon;
  std::lock_guard lock(c.state.mutex);
  if (menu) {
    BUILTIN_TRY(entry, entry_of<MenuEntry>(c.state, *menu));
    (void)entry;
  }
  if (icon) {
    BUILTIN_TRY(entry, entry_of<ImageEntry>(c.state, *icon));
    (void)entry;
  }
  tray.id = id.value_or(fmt::format("tray-{}", c.state.next_tray_id++));
  // Uniqueness is checked by walking the whole table, which its limit keeps short. It also covers
  // default ids: if a page has chosen "tray-2" itself, the default that would repeat it is
  // refused.
  for (const auto& [rid, resource] : c.state.resources) {
    if (const auto* other = std::get_if<TrayEntry>(&resource); other != nullptr && other->id == tray.id) {
      return std::unexpected(fmt::format("a tray icon `{}` already exists", tray.id));
    }
  }
  if (c.state.resources.size() >= kResourceLimit) {
    return std::unexpected(fmt::format("too many resources are open (at most {})", kResourceLimit));
  }
  const std::uint64_t rid = c.state.next_rid++;
  c.state.resources.emplace(rid, std::move(tray));
  return Json(rid);
}

// The resource id of the tray icon with that id; the caller holds the state's lock.
std::optional<std::uint64_t> tray_by_id(BuiltinState& state, const std::string& id) {
  for (const auto& [rid, resource] : state.resources) {
    if (const auto* tray = std::get_if<TrayEntry>(&resource); tray != nullptr && tray->id == id) return rid;
  }
  return std::nullopt;
}

Result<Json> tray_get_by_id(Call& c) {
  BUILTIN_TRY(id, text_arg(c.args, "id"));
  std::lock_guard lock(c.state.mutex);
  const auto rid = tray_by_id(c.state, id);
  // Nothing found is a null answer here, while tray_remove_by_id treats it as an error.
  return rid ? Json(*rid) : Json(nullptr);
}

Result<Json> tray_remove_by_id(Call& c) {
  BUILTIN_TRY(id, text_arg(c.args, "id"));
  std::lock_guard lock(c.state.mutex);
  const auto rid = tray_by_id(c.state, id);
  if (!rid) return std::unexpected(fmt::format("there is no tray icon `{}`", id));
  c.state.resources.erase(*rid);
  return Json(nullptr);
}

// Common body of the plain setters. `read` parses the argument and `field` points to the member of
// TrayEntry that takes it; T must agree in both, so a text reader cannot be paired with a
// yes-or-no field. With the optional reader null clears the field, with bool_arg the value is
// required.
template <class T>
Result<Json> tray_set(Call& c, std::string_view key, Result<T> (*read)(const Json&, std::string_view),
                      T TrayEntry::* field) {
  BUILTIN_TRY(value, read(c.args, key));
  return with_entry<TrayEntry>(c, [&](TrayEntry& tray) -> Result<Json> {
    tray.*field = value;
    return Json(nullptr);
  });
}

Result<Json> tray_set_icon(Call& c) {
  BUILTIN_TRY(icon, optional_rid_arg(c.args, "icon"));
  BUILTIN_TRY(rid, rid_arg(c.args));
  std::lock_guard lock(c.state.mutex);
  if (icon) {
    BUILTIN_TRY(image, entry_of<ImageEntry>(c.state, *icon));
    (void)image;
  }
  BUILTIN_TRY(tray, entry_of<TrayEntry>(c.state, rid));
  tray->icon = icon;
  return Json(nullptr);
}

Result<Json> tray_set_menu(Call& c) {
  BUILTIN_TRY(menu, optional_rid_arg(c.args, "menu"));
  BUILTIN_TRY(rid, rid_arg(c.args));
  std::lock_guard lock(c.state.mutex);
  if (menu) {
    BUILTIN_TRY(entry, entry_of<MenuEntry>(c.state, *menu));
    // An item such as a check mark is a MenuEntry as well, so the type test alone would let it
    // through.
    if (!has_items(*entry)) return std::unexpected(fmt::format("the menu item {} is not a menu", *menu));
  }
  BUILTIN_TRY(tray, entry_of<TrayEntry>(c.state, rid));
  tray->menu = menu;
  return Json(nullptr);
}

Result<Json> tray_set_tooltip(Call& c) { return tray_set(c, "tooltip", &optional_text_arg, &TrayEntry::tooltip); }
Result<Json> tray_set_title(Call& c) { return tray_set(c, "title", &optional_text_arg, &TrayEntry::title); }
Result<Json> tray_set_visible(Call& c) { return tray_set(c, "visible", &bool_arg, &TrayEntry::visible); }
Result<Json> tray_set_temp_dir_path(Call& c) { return tray_set(c, "path", &optional_text_arg, &TrayEntry::temp_dir); }
Result<Json> tray_set_icon_as_template(Call& c) {
  return tray_set(c, "asTemplate", &bool_arg, &TrayEntry::icon_as_template);
}
Result<Json> tray_set_show_menu_on_left_click(Call& c) {
  return tray_set(c, "onLeft", &bool_arg, &TrayEntry::menu_on_left_click);
}

// ---- Resources

Result<Json> resources_close(Call& c) {
  // Works for menus, tray icons and images alike, since the type is not looked at. Closing a menu
  // does not close its members, which keep their own ids.
  BUILTIN_TRY(rid, rid_arg(c.args));
  std::lock_guard lock(c.state.mutex);
  if (c.state.resources.erase(rid) == 0) return std::unexpected(invalid_rid_text(rid));
  // Without these two lines the application or a window would go on reporting a closed menu as its
  // previous one. Menus that still list the id need no repair for lookups: menu_get and
  // lies_within pass over ids that no longer resolve.
  if (c.state.app_menu == rid) c.state.app_menu.reset();
  std::erase_if(c.state.window_menus, [&](const auto& entry) { return entry.second == rid; });
  return Json(nullptr);
}

#undef BUILTIN_TRY

// Looked up by binary search, so the order is part of its correctness; a new command goes in at
// its sorted place. Several names may share a handler, as the inner and outer window sizes do.
constexpr auto kRows = std::to_array<Row>({
    {"app|bundle_type", &app_bundle_type},
    {"app|identifier", &app_identifier},
    {"app|luvex_version", &app_luvex_version},
    {"app|name", &app_name},
    {"app|register_listener", &app_register_listener},
    {"app|remove_listener", &app_remove_listener},
    {"app|version", &app_version},
    {"event|emit", &event_emit},
    {"event|emit_to", &event_emit_to},
    {"event|listen", &event_listen},
    {"event|unlisten", &event_unlisten},
    {"image|from_bytes", &image_from_bytes},
    {"image|from_path", &image_from_path},
    {"image|new", &image_new},
    {"image|rgba", &image_rgba},
    {"image|size", &image_size},
    {"menu|append", &menu_append},
    {"menu|create_default", &menu_create_default},
    {"menu|get", &menu_get},
    {"menu|insert", &menu_insert},
    {"menu|is_checked", &menu_is_checked},
    {"menu|is_enabled", &menu_is_enabled},
    {"menu|items", &menu_items},
    {"menu|new", &menu_new},
    {"menu|popup", &menu_popup},
    {"menu|prepend", &menu_prepend},
    {"menu|remove", &menu_remove},
    {"menu|remove_at", &menu_remove_at},
    {"menu|set_accelerator", &menu_set_accelerator},
    {"menu|set_as_app_menu", &menu_set_as_app_menu},
    {"menu|set_as_help_menu_for_nsapp", &menu_nsapp_only},
    {"menu|set_as_window_menu", &menu_set_as_window_menu},
    {"menu|set_as_windows_menu_for_nsapp", &menu_nsapp_only},
    {"menu|set_checked", &menu_set_checked},
    {"menu|set_enabled", &menu_set_enabled},
    {"menu|set_icon", &menu_set_icon},
    {"menu|set_text", &menu_set_text},
    {"menu|text", &menu_text},
    {"path|basename", &path_basename},
    {"path|dirname", &path_dirname},
    {"path|extname", &path_extname},
    {"path|is_absolute", &path_is_absolute},
    {"path|join", &path_join},
    {"path|normalize", &path_normalize},
    {"path|resolve", &path_resolve},
    {"path|resolve_directory", &path_resolve_directory},
    {"resources|close", &resources_close},
    {"tray|get_by_id", &tray_get_by_id},
    {"tray|new", &tray_new},
    {"tray|remove_by_id", &tray_remove_by_id},
    {"tray|set_icon", &tray_set_icon},
    {"tray|set_icon_as_template", &tray_set_icon_as_template},
    {"tray|set_menu", &tray_set_menu},
    {"tray|set_show_menu_on_left_click", &tray_set_show_menu_on_left_click},
    {"tray|set_temp_dir_path", &tray_set_temp_dir_path},
    {"tray|set_title", &tray_set_title},
    {"tray|set_tooltip", &tray_set_tooltip},
    {"tray|set_visible", &tray_set_visible},
    {"webview|create_webview", &webview_create_webview},
    {"webview|create_webview_window", &webview_create_webview_window},
    {"webview|get_all_webviews", &webview_get_all_webviews},
    {"webview|internal_toggle_devtools", &webview_internal_toggle_devtools},
    {"webview|set_webview_zoom", &webview_set_webview_zoom},
    {"webview|webview_position", &webview_webview_position},
    {"webview|webview_size", &webview_webview_size},
    {"window|available_monitors", &window_available_monitors},
    {"window|close", &window_close},
    {"window|current_monitor", &window_current_monitor},
    {"window|cursor_position", &window_cursor_position},
    {"window|get_all_windows", &window_get_all_windows},
    {"window|inner_position", &window_position},
    {"window|inner_size", &window_size},
    {"window|internal_toggle_maximize", &window_internal_toggle_maximize},
    {"window|is_always_on_top", &window_is_always_on_top},
    {"window|is_closable", &window_is_closable},
    {"window|is_decorated", &window_is_decorated},
    {"window|is_enabled", &window_is_enabled},
    {"window|is_focused", &window_is_focused},
    {"window|is_fullscreen", &window_is_fullscreen},
    {"window|is_maximizable", &window_is_maximizable},
    {"window|is_maximized", &window_is_maximized},
    {"window|is_minimizable", &window_is_minimizable},
    {"window|is_minimized", &window_is_minimized},
    {"window|is_resizable", &window_is_resizable},
    {"window|is_visible", &window_is_visible},
    {"window|maximize", &window_maximize},
    {"window|minimize", &window_minimize},
    {"window|monitor_from_point", &window_monitor_from_point},
    {"window|outer_position", &window_position},
    {"window|outer_size", &window_size},
    {"window|primary_monitor", &window_primary_monitor},
    {"window|scale_factor", &window_scale_factor},
    {"window|set_always_on_top", &window_set_always_on_top},
    {"window|set_fullscreen", &window_set_fullscreen},
    {"window|set_max_size", &window_set_max_size},
    {"window|set_resizable", &window_set_resizable},
    {"window|set_size", &window_set_size},
    {"window|start_dragging", &window_start_dragging},
    {"window|start_resize_dragging", &window_start_resize_dragging},
    {"window|theme", &window_theme},
    {"window|title", &window_title},
    {"window|toggle_maximize", &window_toggle_maximize},
});

// Stops the build when a row is out of place. At run time a misplaced row would only show as a
// command that is sometimes not found.
static_assert(std::is_sorted(kRows.begin(), kRows.end(), [](const Row& a, const Row& b) { return a.name < b.name; }),
              "built-in command rows must be sorted by name");

}  // namespace

// The entry point. False means the command is not one of these and the request has not been
// touched, so the caller may try elsewhere. True means the responder has been given its one
// answer, success or error, and the caller must not answer again.
bool answer_builtin(const std::shared_ptr<AppCore>& core, InvokeRequest& request) {
  if (!request.command.starts_with(kPluginPrefix)) return false;
  const std::string_view name = std::string_view(request.command).substr(kPluginPrefix.size());
  const auto row = std::lower_bound(kRows.begin(), kRows.end(), name, [](const Row& r, std::string_view n) { return r.name < n; });
  // lower_bound gives the first row not less than the name, which may be the end or a different
  // command; both have to be ruled out.
  if (row == kRows.end() || row->name != name) return false;
  std::shared_ptr<BuiltinState> state;
  {
    // The state is made on the first built-in call, under the core's lock so that two first calls
    // cannot each make one. Copying the shared pointer lets the lock go before the handler runs,
    // and the handler may then take the core's lock itself.
    std::lock_guard lock(core->mutex);
    if (!core->builtins) core->builtins = std::make_shared<BuiltinState>();
    state = core->builtins;
  }
  // Static, so the reference placed in the Call stays valid, and handlers may rely on getting an
  // object even when the page sent nothing.
  static const Json kNoArguments = Json::object();
  const Json* args = &kNoArguments;
  // An object is used as it is. Null, or a body that is not JSON at all, counts as no arguments.
  // Other JSON, such as a list or a number, is refused before the handler runs; the reply is still
  // true because the command was recognized.
  if (const auto* body = std::get_if<Json>(&request.body)) {
    if (body->is_object()) {
      args = body;
    } else if (!body->is_null()) {
      request.responder.reject("the arguments must be an object");
      return true;
    }
  }
  Call call{core, request, *args, *state};
  // The handler runs on the caller's thread with neither lock held, and its result is turned into
  // exactly one answer below.
  auto result = row->handler(call);
  if (result) {
    request.responder.resolve(std::move(*result));
  } else {
    request.responder.reject(std::move(result.error()));
  }
  return true;
}

}  // namespace tevra::platform::shell
