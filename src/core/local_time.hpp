#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tevra::core {

// Local date and time "YYYY-MM-DD HH:MM:SS", with `millis` three decimals of the second.
std::string format_local_time(std::chrono::system_clock::time_point t, bool millis);

// The fraction of an RFC 3339 time: empty for a whole second, else a point and 3, 6 or 9 digits,
// the fewest that hold `nanos` (0 to 999,999,999) exactly.
std::string rfc3339_fraction(long long nanos);

// RFC 3339 in UTC with the offset written "+00:00" (never "Z") and the fraction above.
std::string format_rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> t);

// An RFC 3339 time ("YYYY-MM-DDTHH:MM:SS", any fraction, then "Z" or an offset "+HH:MM"/"-HH:MM")
// as a UTC instant to the nanosecond; none when the text is not one.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

}  // namespace tevra::core
