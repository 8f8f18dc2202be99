// The HTML clipboard record byte for byte, its plain-text twin, and the paste.
#include <gtest/gtest.h>

#include "simulation/html_paste.hpp"
#include "simulation/paste.hpp"
#include "tests/simulation/insertion_fixture.hpp"

namespace tevra::simulation {
namespace {

using namespace testing;
using desktop::Arrival;

// The two start offsets are literals because nothing before the fragment varies in length: the
// header takes 105 bytes, and the markup up to the end of the StartFragment marker takes 73 more,
// which gives 178.
std::string expected_record(std::string_view fragment, std::string_view end_html, std::string_view end_fragment) {
  std::string r = "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:";
  r += end_html;
  r += "\r\nStartFragment:0000000178\r\nEndFragment:";
  r += end_fragment;
  r += "\r\n<html>\r\n<head><meta charset=\"utf-8\"></head>\r\n<body>\r\n<!--StartFragment-->";
  r += fragment;
  r += "<!--EndFragment-->\r\n</body>\r\n</html>";
  r.push_back('\0');
  return r;
}

// The end offsets move with the size of the fragment: "<b>ab</b>c" has 10 bytes, so EndFragment is
// 178 + 10 = 188, and EndHTML is 36 bytes further, at 224. The fixed width of the numbers keeps
// the header the same length whatever their value.
TEST(HtmlClipboardRecord, OffsetsAreUtf8ByteOffsetsWrittenOnTenDigits) {
  struct Case {
    std::string fragment;
    std::string end_html, end_fragment;
  };
  const std::vector<Case> cases = {
      {"", "0000000214", "0000000178"},
      {"<b>ab</b>c", "0000000224", "0000000188"},
      {"<p>Fièvre à 38°</p>", "0000000236", "0000000200"},  // 22 bytes, 19 characters
  };
  for (const auto& c : cases) {
    auto record = html_clipboard_record(c.fragment);
    EXPECT_EQ(record, expected_record(c.fragment, c.end_html, c.end_fragment)) << c.fragment;
    // 214 bytes surround the fragment, and the closing zero byte makes 215. EndHTML does not count
    // that last byte, so it is one less than the size of the record.
    EXPECT_EQ(record.size(), 215 + c.fragment.size());
    EXPECT_EQ(record.substr(178, c.fragment.size()), c.fragment);
  }
}

// Entities are not decoded, an unclosed "<" drops the rest of the text, and a lone ">" is dropped
// while the spaces on both sides of it stay.
TEST(HtmlPlainText, KeepsWhatLiesOutsideTags) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b>Bonjour</b> docteur", "Bonjour docteur"},
      {"a &amp; b", "a &amp; b"},
      {"avant <i oublié", "avant "},
      {"x > y", "x  y"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(html_plain_text(in), out) << in;
}

class HtmlPasteTest : public InsertionTest {};

TEST_F(HtmlPasteTest, BothFormatsGoOnTheClipboardTogetherAndThePasteFollows) {
  auto w = open_app("Chrome_WidgetWin_1");
  const std::string html = "<b>Conclusion</b> : [à compléter]";
  // A target that has not taken its paste yet keeps what the paste put on the clipboard.
  control_->set_hung(w, true);
  copy_paste_html(cx(), html);
  EXPECT_EQ(control_->clipboard_data("HTML Format"), html_clipboard_record(html));
  EXPECT_EQ(control_->clipboard_text(), "Conclusion : [à compléter]");
  control_->set_hung(w, false);
  // The window takes its queued paste once it responds again, and what arrives is the plain text,
  // without the tags.
  EXPECT_EQ(control_->arrivals(w), (std::vector<Arrival>{{Arrival::Way::ControlV, "Conclusion : [à compléter]"}}));
  auto log = debug_log();
  // The length is in bytes: 33 characters, of which "à" and "é" take two bytes each, give 35. The
  // buffer length logged further on is 215 + 35 = 250.
  EXPECT_NE(log.find("[COPY-PASTE-HTML] copy_paste_html called, len=35, preview=\"<b>Conclusion</b> : [à compléter]\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[COPY-PASTE-HTML] buffer hex (first 400 bytes): 56 65 72 73 69 6F 6E 3A 30 2E 39 0D 0A"),
            std::string::npos);
  EXPECT_NE(log.find("[COPY-PASTE-HTML] CF_HTML set via Win32, buffer_len=250"), std::string::npos);
  // The placeholder jump was tried on the plain text (the browser is not Word).
  EXPECT_NE(log.find("[GOTO-FIRST-PLACEHOLDER] échec : la fenêtre active n'est pas Word"), std::string::npos);
}

TEST_F(HtmlPasteTest, AClipboardLockedForAllTwentyAttemptsChangesNothing) {
  auto w = open_app("Chrome_WidgetWin_1");
  control_->put_clipboard_text("avant");
  // Held until the reset below, which comes before the content is read back.
  auto hold = control_->hold_clipboard();
  const auto start = clock_.elapsed();
  copy_paste_html(cx(), "<b>x</b>");
  // The clock jumps to each deadline, so the time spent can be compared exactly.
  EXPECT_EQ(clock_.elapsed() - start, kClipboardFreeLimit + 300ms) << "the wait for the clipboard, then 20 attempts";
  hold.reset();
  EXPECT_EQ(control_->clipboard_text(), "avant");
  EXPECT_TRUE(control_->arrivals(w).empty());
  // No key at all may be sent: a Ctrl+V here would paste the old content, "avant", into the
  // target.
  EXPECT_TRUE(control_->injected_keys().empty());
  EXPECT_NE(debug_log().find("[COPY-PASTE-HTML] OpenClipboard a échoué (verrouillé)"), std::string::npos);
}

TEST_F(HtmlPasteTest, AnEmptyFragmentIsStillPasted) {
  auto w = open_app("Chrome_WidgetWin_1");
  control_->set_hung(w, true);
  copy_paste_html(cx(), "");
  // A missing format counts as size 0 and fails the comparison. 215 is the record with nothing
  // between its markers.
  EXPECT_EQ(control_->clipboard_data("HTML Format").value_or("").size(), 215u);
  EXPECT_EQ(control_->clipboard_text(), "");
  control_->set_hung(w, false);
  // An arrival with empty text shows that the paste keys were sent, which an empty list of
  // arrivals would not.
  EXPECT_EQ(control_->arrivals(w), (std::vector<Arrival>{{Arrival::Way::ControlV, ""}}));
}

}  // namespace
}  // namespace tevra::simulation
