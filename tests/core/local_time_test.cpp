/*
 * Checks that RFC 3339 texts with different offsets, separators and fractions parse to the right
 * instant, that malformed ones give no value, and that formatted output parses back unchanged.
 */
#include "core/local_time.hpp"

#include <gtest/gtest.h>

namespace tevra::core {
namespace {
using namespace std::chrono;

TEST(Rfc3339, TimesOfEveryFormReadAsOneInstantAndOthersAreRefused) {
  const auto base = sys_days{2026y / 12 / 15} + 19h + 58min;
  struct Case {
    const char* text;
    std::optional<sys_time<nanoseconds>> instant;
  };
  // Offsets are subtracted to reach UTC: 20:58 at +01:00 and 19:28 at -00:30 both give 19:58.
  // Fractions run from one digit, where .5 is 500 ms, to nine.
  const Case cases[] = {
      {"2026-12-15T19:58:00.123Z", base + 123ms},  // the content back end's form
      {"2026-12-15T19:58:00+00:00", base},        // the program's own
      {"2026-12-15T20:58:00.5+01:00", base + 500ms},
      {"2026-12-15T19:28:00.000000001-00:30", base + 1ns},
      {"2026-12-15 19:58:00Z", base},
      {"2026-12-15T19:58:00", std::nullopt},  // no offset: no instant
      {"2026-02-30T19:58:00Z", std::nullopt},
      {"2026-12-15T19:58:00.Z", std::nullopt},
      {"2026-12-15T19:58:00Zx", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.instant) << c.text;
  const auto written = sys_time<nanoseconds>(base + 250ms);
  EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(written)), written) << "reads what the program writes";
}

}  // namespace
}  // namespace tevra::core
