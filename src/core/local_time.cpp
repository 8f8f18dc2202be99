/*
 * Turns instants into text and RFC 3339 text back into instants. Local times go through the
 * platform's conversion and strftime, while the UTC functions do their calendar arithmetic with
 * chrono alone. The parser accepts what the UTC writer produces, down to the nanosecond.
 */
#include "core/local_time.hpp"

#include <ctime>

#include <fmt/format.h>

#include "platform/system/system.hpp"

namespace tevra::core {

std::string format_local_time(std::chrono::system_clock::time_point t, bool millis) {
  using namespace std::chrono;
  // The cast rounds toward zero, so a time before 1970 can leave a negative remainder: -0.25 s
  // gives second 0 and -250 ms, corrected below to second -1 and 750 ms.
  const auto secs = time_point_cast<seconds>(t);
  auto ms = duration_cast<milliseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  if (ms < 0) {  // before 1970: keep the fraction positive
    ms += 1000;
    tt -= 1;
  }
  // When the conversion fails, the zeroed fields print as "1900-01-00 00:00:00".
  const std::tm tm = platform::system::local_time_of(tt).value_or(std::tm{});
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  if (!millis) return buf;
  return fmt::format("{}.{:03}", buf, ms);
}

std::string rfc3339_fraction(long long nanos) {
  if (nanos == 0) return {};
  // The coarsest exact unit wins: 120,000,000 gives ".120", but 1,500 needs all nine digits,
  // ".000001500".
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string format_rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  // Unlike a cast, floor also rounds down before 1970, so the time of day is never negative.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), rfc3339_fraction(time.subseconds().count()));
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  // `width` digits at the reading point, then `after` (none when 0).
  auto number = [&](std::size_t width, char after) -> std::optional<int> {
    // Counts the separator too, which keeps the reads below inside the text.
    if (text.size() < at + width + (after ? 1 : 0)) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += width;
    if (after) {
      if (text[at] != after && !(after == 'T' && (text[at] == 't' || text[at] == ' '))) return std::nullopt;
      ++at;
    }
    return value;
  };
  // Declarators are initialised left to right, so the reads follow the text. After one fails the
  // later ones may start at the wrong place, which is harmless because a single failure rejects
  // everything.
  const auto y = number(4, '-'), mo = number(2, '-'), d = number(2, 'T'), h = number(2, ':'), mi = number(2, ':'),
             sec = number(2, 0);
  // Second 60 is accepted for leap seconds and carries over: 23:59:60 becomes 00:00:00 of the next
  // day.
  if (!y || !mo || !d || !h || !mi || !sec || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    ++at;
    // The first digit counts tenths of a second, so ".5" adds 500,000,000. After nine digits the
    // scale is 0, and further digits are consumed without effect.
    long long scale = 100'000'000;
    const std::size_t first = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      fraction += nanoseconds((text[at] - '0') * scale);
      scale /= 10;
    }
    if (at == first) return std::nullopt;
  }
  minutes offset{0};
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto oh = number(2, ':'), om = number(2, 0);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = minutes(sign * (*oh * 60 + *om));
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // Subtracting the offset gives UTC: 12:00 at +02:00 is 10:00.
  return sys_days{date} + hours{*h} + minutes{*mi} + seconds{*sec} + fraction - offset;
}

}  // namespace tevra::core
