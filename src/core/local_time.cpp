#include "core/local_time.hpp"

#include <ctime>

#include <fmt/format.h>

#include "platform/system/system.hpp"

namespace tevra::core {

std::string format_local_time(std::chrono::system_clock::time_point t, bool millis) {
  using namespace std::chrono;
  const auto secs = time_point_cast<seconds>(t);
  auto ms = duration_cast<milliseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  if (ms < 0) {  // before 1970: keep the fraction positive
    ms += 1000;
    tt -= 1;
  }
  const std::tm tm = platform::system::local_time_of(tt).value_or(std::tm{});
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  if (!millis) return buf;
  return fmt::format("{}.{:03}", buf, ms);
}

std::string rfc3339_fraction(long long nanos) {
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string format_rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), rfc3339_fraction(time.subseconds().count()));
}

}  // namespace tevra::core
