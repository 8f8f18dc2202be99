#pragma once
// Keyboard input injected into the desktop, as if typed: it goes to the window that has the
// keyboard focus when it is injected.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "vocabulary/result.hpp"

namespace tevra::platform::desktop {

// Virtual-key codes (system values). Letters and digits are their upper-case ASCII codes.
enum class VirtualKey : std::uint16_t {};
namespace vk {
inline constexpr VirtualKey kBack{0x08};
inline constexpr VirtualKey kTab{0x09};
inline constexpr VirtualKey kReturn{0x0D};
inline constexpr VirtualKey kShift{0x10};
inline constexpr VirtualKey kControl{0x11};
inline constexpr VirtualKey kMenu{0x12};  // Alt
inline constexpr VirtualKey kEscape{0x1B};
inline constexpr VirtualKey kSpace{0x20};
inline constexpr VirtualKey kPrior{0x21};  // Page Up
inline constexpr VirtualKey kNext{0x22};   // Page Down
inline constexpr VirtualKey kEnd{0x23};
inline constexpr VirtualKey kHome{0x24};
inline constexpr VirtualKey kLeft{0x25};
inline constexpr VirtualKey kUp{0x26};
inline constexpr VirtualKey kRight{0x27};
inline constexpr VirtualKey kDown{0x28};
inline constexpr VirtualKey kDelete{0x2E};
inline constexpr VirtualKey kF2{0x71};
inline constexpr VirtualKey kF3{0x72};
constexpr VirtualKey letter(char upper) { return VirtualKey{static_cast<std::uint16_t>(upper)}; }
}  // namespace vk

// A key to press: a virtual key, or a character, which the foreground window's keyboard layout
// turns into its key when it has one without modifiers (and which is typed as a Unicode
// character otherwise).
struct Key {
  std::variant<VirtualKey, char32_t> value;
  static constexpr Key virtual_key(VirtualKey k) { return Key{k}; }
  static constexpr Key character(char32_t c) { return Key{c}; }
  bool operator==(const Key&) const = default;
};

// Modifier keys, as bits of a set.
using Modifiers = std::uint8_t;
namespace modifier {
inline constexpr Modifiers kShift = 1;
inline constexpr Modifiers kControl = 2;
inline constexpr Modifiers kAlt = 4;
inline constexpr Modifiers kWindows = 8;
}  // namespace modifier
// The modifier a virtual key is (Shift, Control, Alt, either Windows key), 0 for any other key.
constexpr Modifiers modifier_of(VirtualKey key) {
  switch (static_cast<std::uint16_t>(key)) {
    case 0x10: return modifier::kShift;
    case 0x11: return modifier::kControl;
    case 0x12: return modifier::kAlt;
    case 0x5B:
    case 0x5C: return modifier::kWindows;
    default: return 0;
  }
}

// One event of a raw injection batch: a virtual key, or a Unicode character (key is then 0).
struct KeyInput {
  VirtualKey key{};
  char32_t unicode = 0;
  bool up = false;
  bool operator==(const KeyInput&) const = default;
};

// A keyboard simulator. Each call injects its events at once; a failure injects nothing more.
//
// Injected input does not lift the keys the user holds: a V sent while the physician still holds
// Control+Alt from a shortcut reaches the target as Control+Alt+V (Word opens Paste Special, an
// edit field pastes nothing), and typed text under Alt is a string of menu accelerators. So a key
// that is not itself a modifier, or a text, is refused (nothing sent, a failure) while a modifier
// that this simulator did not press is down; held_by_others tells the caller why. Letting a key
// go is never refused.
class KeySimulator {
 public:
  virtual ~KeySimulator() = default;
  // The modifiers down now that this simulator did not press (the user's, or another injection's).
  virtual Modifiers held_by_others() const = 0;
  virtual Result<void> press(Key key) = 0;
  virtual Result<void> release(Key key) = 0;
  virtual Result<void> click(Key key) = 0;  // press then release
  // Types the text as Unicode characters (UTF-8 in).
  virtual Result<void> type_text(std::string_view utf8) = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // A new simulator; creating one fails while no input desktop can be had (the session is locked
  // or disconnected: nothing typed would reach anyone).
  virtual Result<std::unique_ptr<KeySimulator>> simulator() = 0;
  // The modifier keys down now, whoever holds them.
  virtual Modifiers held_modifiers() const = 0;
  // Injects the events in order, as one batch; returns how many were injected (fewer than given
  // when the system refused the rest).
  virtual std::size_t send_input(std::span<const KeyInput> events) = 0;
};

}  // namespace tevra::platform::desktop
