#pragma once
// Key routines of the voice commands (internal to this folder): each makes its own simulator and
// sends nothing when it cannot.
#include <chrono>

#include "platform/desktop/keyboard.hpp"
#include "simulation/insertion.hpp"

namespace tevra::simulation::detail {

using platform::desktop::Key;
namespace vk = platform::desktop::vk;

inline Key named(platform::desktop::VirtualKey k) { return Key::virtual_key(k); }
inline Key character(char c) { return Key::character(static_cast<char32_t>(c)); }

void send_ctrl_char(const InsertionContext& cx, char c);
void send_ctrl_key(const InsertionContext& cx, platform::desktop::VirtualKey key);
void send_shift_key(const InsertionContext& cx, platform::desktop::VirtualKey key);
void send_ctrl_shift_key(const InsertionContext& cx, platform::desktop::VirtualKey key);
void tap_key(const InsertionContext& cx, platform::desktop::VirtualKey key);
void send_shift_f3(const InsertionContext& cx);
void select_current_word(const InsertionContext& cx);
// Ctrl down, wait, click, wait, Ctrl up on an existing simulator.
void ctrl_chord(const InsertionContext& cx, platform::desktop::KeySimulator& sim, Key key,
                std::chrono::milliseconds gap);
// "[VOCAL-CMD] SendInput partiel : {}/{} événements envoyés" on the standard error stream.
void report_partial_input(std::size_t sent, std::size_t built);

}  // namespace tevra::simulation::detail
