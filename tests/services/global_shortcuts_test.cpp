/*
 * Drives the global shortcuts through the simulated shell: registration must yield Ctrl+Alt with
 * C, D, P and S in that order, and a press must emit one event without payload or target. Each
 * test registers through the fixture's handle, plays key transitions with the shell's control
 * functions and reads the emitted events back. A combination taken elsewhere has to be set up
 * before registration, since the error surfaces there.
 */
#include <gtest/gtest.h>

#include "services/global_shortcuts.hpp"
#include "tests/services/core_services_fixture.hpp"

namespace tevra::services::test {
namespace {

shell::Shortcut ctrl_alt(char key) { return {.control = true, .alt = true, .key = key}; }

using GlobalShortcutsTest = CoreServicesFixture;

TEST_F(GlobalShortcutsTest, TheFourShortcutsAreRegisteredInOrderAndPressesEmitTheirEvents) {
  ASSERT_TRUE(register_global_shortcuts(handle()).has_value());
  EXPECT_EQ(shell::control::registered_shortcuts(handle()),
            (std::vector<shell::Shortcut>{ctrl_alt('C'), ctrl_alt('D'), ctrl_alt('P'), ctrl_alt('S')}));
  using State = shell::ShortcutState;
  for (const char key : {'C', 'D', 'P', 'S'}) {
    // Both transitions must be accepted, but only the press emits: four press and release pairs
    // give four events, and the extra P press below gives the fifth.
    ASSERT_TRUE(shell::control::use_shortcut(handle(), ctrl_alt(key), State::Pressed));
    ASSERT_TRUE(shell::control::use_shortcut(handle(), ctrl_alt(key), State::Released));
  }
  ASSERT_TRUE(shell::control::use_shortcut(handle(), ctrl_alt('P'), State::Pressed));
  EXPECT_EQ(events(), (std::vector<std::string>{"start-consultation", "start-dictation", "pause-recording",
                                                "stop-recording", "pause-recording"}));
  for (const auto& e : shell::control::emitted_events(handle())) {
    EXPECT_EQ(e.payload, nullptr);
    EXPECT_FALSE(e.target.has_value());
  }
}

TEST_F(GlobalShortcutsTest, TheFirstFailureStopsTheRegistrationAndKeepsTheRowsBeforeIt) {
  // P is third in the order, so C and D are already registered when it fails, and S stays
  // unregistered.
  shell::control::take_shortcut_elsewhere(handle(), ctrl_alt('P'), "HotKey already registered");
  const auto registered = register_global_shortcuts(handle());
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error(), "HotKey already registered");
  EXPECT_EQ(shell::control::registered_shortcuts(handle()), (std::vector<shell::Shortcut>{ctrl_alt('C'), ctrl_alt('D')}));
  EXPECT_FALSE(shell::control::use_shortcut(handle(), ctrl_alt('S'), shell::ShortcutState::Pressed));
  EXPECT_TRUE(shell::control::use_shortcut(handle(), ctrl_alt('D'), shell::ShortcutState::Pressed));
  EXPECT_EQ(events(), std::vector<std::string>{"start-dictation"});
}

}  // namespace
}  // namespace tevra::services::test
