#pragma once
// The shell's tray icons with their context menus, the images they show, and the global
// shortcuts: what the back end builds through the application handle (platform/shell/shell.hpp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/result.hpp"

namespace tevra::platform::shell {

class AppHandle;
struct TrayState;

namespace detail {
struct Access;
}

// Whether the bytes begin with the PNG signature.
bool is_png(std::span<const std::uint8_t> bytes);

// RGBA pixels, 4 bytes a pixel, rows from the top.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

// Fails unless the pixels fill the image's sides exactly (an empty image, 0 by 0, shows none).
Result<void> check_image(const Image& image);

// Largest image file the loader reads.
inline constexpr std::uintmax_t kImageFileLimit = 16u << 20;

// Reads and decodes an image file: a PNG, or an ICO whose images are stored as PNG (the largest
// is taken). Fails with a text naming the file.
Result<Image> load_image_file(const std::filesystem::path& file);
// The same for bytes in memory; `name` names them in the error text.
Result<Image> decode_image(std::span<const std::uint8_t> bytes, std::string_view name);

// One text item of a context menu.
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
  bool operator==(const MenuItem&) const = default;
};

// Called on the main thread for each item chosen in a tray's menu, with the item's id.
using MenuEventHandler = std::function<void(const AppHandle& app, const std::string& item_id)>;

struct TrayConfig {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::vector<MenuItem> menu;  // empty: no menu
  // The menu opens on a left click too (otherwise only on a right click).
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
};

// A handle to one tray icon, usable from any thread.
class Tray {
 public:
  explicit Tray(std::shared_ptr<TrayState> state);
  const std::string& id() const;
  // Replaces the image; nothing leaves the icon without an image.
  Result<void> set_icon(std::optional<Image> icon) const;

 private:
  friend struct detail::Access;
  std::shared_ptr<TrayState> state_;
};

// A key combination: modifiers and one key, an upper-case letter or a digit.
struct Shortcut {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  char key = 0;
  // "Ctrl+Alt+C", modifiers in that order (then Shift, Super).
  std::string text() const;
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// Called on the main thread whenever the combination is used, whichever application has the
// keyboard focus.
using ShortcutHandler = std::function<void(const AppHandle& app, const Shortcut& shortcut, ShortcutState state)>;

}  // namespace tevra::platform::shell
