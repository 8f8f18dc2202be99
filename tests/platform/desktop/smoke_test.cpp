/*
 * Checks that a freshly made desktop model has no foreground window.
 */
#include <gtest/gtest.h>
#include "platform/desktop/control.hpp"
using namespace tevra::platform::desktop;
TEST(Smoke, Builds) { auto m = make_desktop_model(); EXPECT_EQ(m->desktop().foreground_window(), kNoWindow); }
