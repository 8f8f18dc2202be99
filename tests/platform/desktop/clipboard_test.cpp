/*
 * Exercises the clipboard by two routes: the accessor's one-call functions, where set_text retries
 * while the clipboard is busy, and an explicit session, which shuts out other opens until it is
 * destroyed. A session has to empty the clipboard before it can write to it. Through control_ the
 * tests play the other application, inject faults and read the contents back without the accessor.
 */
#include <gtest/gtest.h>

#include "tests/platform/desktop/desktop_fixture.hpp"

namespace tevra::platform::desktop::testing {
namespace {

using ClipboardModel = DesktopTest;

TEST_F(ClipboardModel, BusyWhileAnotherApplicationHoldsItThenFree) {
  Clipboard& clipboard = desktop_.clipboard();
  {
    // Lives to the end of this block; dropping it there frees the clipboard for the calls that
    // follow.
    auto hold = control_->hold_clipboard();
    EXPECT_FALSE(clipboard.open().has_value());
    EXPECT_FALSE(clipboard.set_text("bonjour").has_value());  // the accessor's retries run out
    EXPECT_FALSE(clipboard.text().has_value());
  }
  ASSERT_TRUE(clipboard.set_text("bonjour")) << "free again once the hold is dropped";
  EXPECT_EQ(clipboard.text(), "bonjour");

  // Busy for a few attempts only: a caller retrying opens gets through on the attempt after.
  control_->refuse_clipboard_opens(3);
  int attempts = 0;
  // Starts as an error so the loop runs at least once: three opens are refused, the fourth
  // succeeds, and the cap of 20 ends the loop if none does.
  Result<std::unique_ptr<ClipboardSession>> session = std::unexpected("");
  while (!session && attempts < 20) ++attempts, session = clipboard.open();
  EXPECT_EQ(attempts, 4);
  ASSERT_TRUE(session.has_value());
  // Our own open session keeps everyone else out until it is closed.
  EXPECT_FALSE(clipboard.open().has_value());
  session->reset();
  // The session opened here is a temporary, closed at the end of the statement, so the set_text
  // below meets only the two refusals set up for it.
  EXPECT_TRUE(clipboard.open().has_value());

  control_->refuse_clipboard_opens(2);
  EXPECT_TRUE(clipboard.set_text("accessor retries")) << "the accessor retries through a brief hold";
  EXPECT_EQ(control_->clipboard_text(), "accessor retries");
}

TEST_F(ClipboardModel, ASessionEmptiesThenSetsTextAndRegisteredFormats) {
  Clipboard& clipboard = desktop_.clipboard();
  auto html = clipboard.register_format(kHtmlFormatName).value();
  EXPECT_EQ(clipboard.register_format("html format"), html);  // names ignore case
  EXPECT_NE(clipboard.register_format("Rich Text Format"), html);
  EXPECT_FALSE(clipboard.register_format("").has_value());
  control_->put_clipboard_text("ancien");
  {
    auto session = clipboard.open().value();
    EXPECT_EQ(session->text(), "ancien");
    EXPECT_FALSE(session->set_text("x").has_value()) << "setting needs the session to empty it first";
    ASSERT_TRUE(session->empty());
    EXPECT_FALSE(session->has_format(kUnicodeTextFormat));
    ASSERT_TRUE(session->set_data(html, "Version:0.9\r\n<b>gras</b>"));
    ASSERT_TRUE(session->set_text("gras"));
    EXPECT_EQ(session->data(html), "Version:0.9\r\n<b>gras</b>");
  }
  EXPECT_EQ(control_->clipboard_data("HTML Format"), "Version:0.9\r\n<b>gras</b>");
  EXPECT_EQ(control_->clipboard_text(), "gras");
  ASSERT_TRUE(clipboard.clear());
  EXPECT_EQ(control_->clipboard_text(), std::nullopt);
  EXPECT_FALSE(clipboard.text().has_value());
}

TEST_F(ClipboardModel, InjectedFaultsOfSettingAndReadingBack) {
  Clipboard& clipboard = desktop_.clipboard();
  // This fault stays on until switched off, unlike the altered read below, which is used up by one
  // call.
  control_->set_clipboard_set_fails(true);
  EXPECT_FALSE(clipboard.set_text("texte").has_value());
  control_->set_clipboard_set_fails(false);
  ASSERT_TRUE(clipboard.set_text("texte"));
  control_->alter_next_clipboard_read("autre");
  EXPECT_EQ(clipboard.text(), "autre");
  EXPECT_EQ(clipboard.text(), "texte");  // once only
}

}  // namespace
}  // namespace tevra::platform::desktop::testing
