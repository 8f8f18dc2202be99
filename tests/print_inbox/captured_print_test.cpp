#include "print_inbox/captured_print.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"

namespace tevra::print_inbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using std::chrono::sys_days;

// Local time follows the TZ variable; tzset makes the C library read it again, both when the
// zone is set and once it is restored.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<testing::ScopedEnv> env_;
};

class InParis : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"Europe/Paris"};
};

sys_time<nanoseconds> utc(year_month_day day, hours h, minutes m, seconds s, nanoseconds ns = nanoseconds{0}) {
  return sys_days{day} + h + m + s + ns;
}

TEST_F(InParis, Rfc3339UsesTheLocalOffsetAndTheFewestFractionGroups) {
  struct Case {
    sys_time<nanoseconds> t;
    std::string_view text;
  };
  const Case cases[] = {
      {utc(2026y / 3 / 2, 13h, 5min, 9s, 123456700ns), "2026-03-02T14:05:09.123456700+01:00"},
      {utc(2026y / 3 / 2, 13h, 5min, 9s), "2026-03-02T14:05:09+01:00"},
      {utc(2026y / 3 / 2, 13h, 5min, 9s, 120ms), "2026-03-02T14:05:09.120+01:00"},
      {utc(2026y / 7 / 14, 8h, 0min, 0s, 5us), "2026-07-14T10:00:00.000005+02:00"},
      {utc(2026y / 7 / 14, 8h, 0min, 0s, 1ns), "2026-07-14T10:00:00.000000001+02:00"},
      {utc(2026y / 12 / 31, 23h, 30min, 0s), "2027-01-01T00:30:00+01:00"},
      {utc(1969y / 12 / 31, 23h, 59min, 59s, 500ms), "1970-01-01T00:59:59.500+01:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_rfc3339_local(c.t), c.text);
}

TEST(Rfc3339, WritesAZeroOffsetAsPlusZero) {
  {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(format_rfc3339_local(utc(2026y / 3 / 2, 13h, 5min, 9s)), "2026-03-02T13:05:09+00:00");
  }
  ScopedTimeZone zone("America/Sao_Paulo");
  EXPECT_EQ(format_rfc3339_local(utc(2026y / 3 / 2, 13h, 5min, 9s)), "2026-03-02T10:05:09-03:00");
}

void write_file(const fs::path& path, std::size_t bytes, sys_time<nanoseconds> written) {
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  fs::last_write_time(path, file_clock::from_sys(written));
}

TEST_F(InParis, QueueListingKeepsLowerCasePdfEntriesWithSizeAndLocalTime) {
  testing::TempDir dir;
  const fs::path& q = dir.path();
  write_file(q / "impression-2026-03-02-14h05-09-123.pdf", 1234, utc(2026y / 3 / 2, 13h, 5min, 9s, 123ms));
  write_file(q / "ete.pdf", 7, utc(2026y / 7 / 14, 8h, 0min, 0s, 123456789ns));
  write_file(q / "notes.PDF", 1, utc(2026y / 1 / 1, 0h, 0min, 0s));
  write_file(q / "notes.Pdf", 1, utc(2026y / 1 / 1, 0h, 0min, 0s));
  write_file(q / "notes.pdf.bak", 1, utc(2026y / 1 / 1, 0h, 0min, 0s));
  write_file(q / "notes", 1, utc(2026y / 1 / 1, 0h, 0min, 0s));
  write_file(q / ".pdf", 1, utc(2026y / 1 / 1, 0h, 0min, 0s));  // a hidden name, no extension
  write_file(q / "bad\xFF.pdf", 3, utc(2026y / 1 / 1, 0h, 0min, 0s, 250us));
  fs::create_directory(q / "dossier.pdf");  // folders count too
  fs::last_write_time(q / "dossier.pdf", file_clock::from_sys(utc(2026y / 10 / 25, 0h, 30min, 0s)));

  auto prints = collect_queue_entries(fs::directory_iterator(q));
  std::sort(prints.begin(), prints.end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
  const auto text = [&](const fs::path& p) { return (q / p).string(); };
  const std::vector<types::CapturedPrint> expected = {
      {q.string() + "/bad\uFFFD.pdf", "bad\uFFFD.pdf", 3,
       "2026-01-01T01:00:00.000250+01:00"},
      {text("dossier.pdf"), "dossier.pdf", 0, "2026-10-25T02:30:00+02:00"},
      {text("ete.pdf"), "ete.pdf", 7, "2026-07-14T10:00:00.123456789+02:00"},
      {text("impression-2026-03-02-14h05-09-123.pdf"), "impression-2026-03-02-14h05-09-123.pdf", 1234,
       "2026-03-02T14:05:09.123+01:00"},
  };
  EXPECT_EQ(prints, expected);
}

TEST(CapturedPrintValues, KeepTheKeyOrderAndAnUnsignedSize) {
  const types::CapturedPrint print{"/q/a.pdf", "a.pdf", 18446744073709551615u, "2026-03-02T14:05:09+01:00"};
  const nlohmann::ordered_json value = captured_print_to_value(print);
  EXPECT_TRUE(value["size"].is_number_unsigned());
  const std::string text =
      R"({"path":"/q/a.pdf","fileName":"a.pdf","size":18446744073709551615,"capturedAt":"2026-03-02T14:05:09+01:00"})";
  EXPECT_EQ(value.dump(), text);
  EXPECT_EQ(captured_print_to_text(print), text);
  EXPECT_EQ(captured_prints_to_json({print, print}).dump(), "[" + text + "," + text + "]");
  EXPECT_EQ(captured_prints_to_json({}).dump(), "[]");
}

TEST(QueueListing, AnEmptyFolderGivesNoCaptures) {
  testing::TempDir dir;
  EXPECT_TRUE(collect_queue_entries(fs::directory_iterator(dir.path())).empty());
}

TEST(CapturedPrintFromEntry, GivesNothingForAnEntryThatIsGone) {
  testing::TempDir dir;
  const fs::path gone = dir.path() / "gone.pdf";
  EXPECT_EQ(captured_print_from_entry(fs::directory_entry(gone)), std::nullopt);
}

}  // namespace
}  // namespace tevra::print_inbox
