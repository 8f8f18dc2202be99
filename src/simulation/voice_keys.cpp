/*
 * Voice commands become key chords here: a routine picks the keys, with_simulator decides whether
 * they may go and lends a simulator to the callback, and the callback plays the presses and
 * releases in order. Modifiers go up in the reverse order of their presses before the callback
 * ends, so the next command does not start under a held Ctrl or Shift. ctrl_chord instead runs on
 * a simulator its caller already holds and makes no check of its own.
 */
#include "simulation/voice_keys.hpp"
#include "vocabulary/console.hpp"

#include "simulation/paste.hpp"

#include <fmt/format.h>

namespace tevra::simulation::detail {
namespace {

using namespace std::chrono_literals;
constexpr auto kChordPause = 30ms;

// A command's keys go only where they mean what was said: not under the physician's held
// modifiers, not into a program run as administrator, not into a locked session.
template <class Body>
void with_simulator(const InsertionContext& cx, Body&& body) {
  if (clear_to_send(cx)) return;
  auto sim = cx.desktop.keyboard().simulator();
  if (!sim) return;
  body(**sim);
}

}  // namespace

// With a gap of 30 ms, Ctrl stays down about 60 ms, half before the click and half after it.
void ctrl_chord(const InsertionContext& cx, platform::desktop::KeySimulator& sim, Key key,
                std::chrono::milliseconds gap) {
  (void)sim.press(named(vk::kControl));
  cx.pause(gap);
  (void)sim.click(key);
  cx.pause(gap);
  (void)sim.release(named(vk::kControl));
}

void send_ctrl_char(const InsertionContext& cx, char c) {
  with_simulator(cx, [&](auto& sim) { ctrl_chord(cx, sim, character(c), kChordPause); });
}

void send_ctrl_key(const InsertionContext& cx, platform::desktop::VirtualKey key) {
  with_simulator(cx, [&](auto& sim) { ctrl_chord(cx, sim, named(key), kChordPause); });
}

void send_shift_key(const InsertionContext& cx, platform::desktop::VirtualKey key) {
  with_simulator(cx, [&](auto& sim) {
    (void)sim.press(named(vk::kShift));
    (void)sim.click(named(key));
    (void)sim.release(named(vk::kShift));
  });
}

void send_ctrl_shift_key(const InsertionContext& cx, platform::desktop::VirtualKey key) {
  with_simulator(cx, [&](auto& sim) {
    (void)sim.press(named(vk::kControl));
    (void)sim.press(named(vk::kShift));
    (void)sim.click(named(key));
    (void)sim.release(named(vk::kShift));
    (void)sim.release(named(vk::kControl));
  });
}

void tap_key(const InsertionContext& cx, platform::desktop::VirtualKey key) {
  with_simulator(cx, [&](auto& sim) {
    (void)sim.press(named(key));
    // Press and release are split, where a click would join them, so that the key is held for 30
    // ms.
    cx.pause(kChordPause);
    (void)sim.release(named(key));
  });
}

void send_shift_f3(const InsertionContext& cx) { send_shift_key(cx, vk::kF3); }

// Ctrl+Left moves to the start of the word, then Ctrl+Shift+Right extends to the next word
// boundary. A caret just after "monde" thus ends with "monde" selected.
void select_current_word(const InsertionContext& cx) {
  with_simulator(cx, [&](auto& sim) {
    (void)sim.press(named(vk::kControl));
    (void)sim.click(named(vk::kLeft));
    cx.pause(kChordPause);
    (void)sim.release(named(vk::kControl));
    // Ctrl goes up and the caret gets time to arrive before Shift anchors the selection there.
    cx.pause(100ms);
    (void)sim.press(named(vk::kControl));
    (void)sim.press(named(vk::kShift));
    (void)sim.click(named(vk::kRight));
    cx.pause(kChordPause);
    (void)sim.release(named(vk::kShift));
    (void)sim.release(named(vk::kControl));
  });
}

void report_partial_input(std::size_t sent, std::size_t built) {
  vocabulary::print_stderr_line(fmt::format("[VOCAL-CMD] SendInput partiel : {}/{} événements envoyés", sent, built));
}

}  // namespace tevra::simulation::detail
