/*
 * Turns entries of a directory listing into capture records, and those records into JSON values or
 * text. collect_queue_entries picks entries by extension and passes each to
 * captured_print_from_entry, which fills the record from the path, the size and the formatted
 * write time. Paths go through path_to_text first, so the strings put in a record are valid UTF-8,
 * which the JSON library requires when it writes text. Nothing is kept between calls.
 */
#include "print_inbox/captured_print.hpp"

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vocabulary/utf8.hpp"
#include "platform/system/system.hpp"
#include "types/text_helpers.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::print_inbox {

std::string format_rfc3339_local(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the remainder is never negative, even before 1970: half a
  // second before the epoch gives secs = -1 and nanos = 500,000,000.
  const auto secs = floor<seconds>(t);
  const auto nanos = static_cast<long long>((t - secs).count());
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  long offset = 0;
  if (auto local = platform::system::local_time_of(tt)) {
    tm = *local;
    // The local clock's lead on UTC, from the fields themselves: not every system's struct tm
    // carries it.
    const auto local_days = sys_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                                     day{static_cast<unsigned>(tm.tm_mday)}};
    const auto local_secs = local_days + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
    // The local fields are read as if they were UTC, so the difference is the offset: 14:30 local
    // at 12:30 UTC gives 7200 seconds, written "+02:00".
    offset = static_cast<long>((local_secs - secs).count());
  } else {
    // Outside what the system can represent locally: UTC, by the civil calendar.
    const auto days = floor<std::chrono::days>(secs);
    const year_month_day ymd{days};
    const hh_mm_ss<seconds> hms{secs - days};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(hms.hours().count());
    tm.tm_min = static_cast<int>(hms.minutes().count());
    tm.tm_sec = static_cast<int>(hms.seconds().count());
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The first division without remainder picks the width: 250,000,000 gives ".250", 120,000 gives
  // ".000120" and 1,500 gives ".000001500".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  const char sign = offset < 0 ? '-' : '+';
  // The sign is split off so that both divisions work on a non-negative number: -12600 becomes
  // "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  out += fmt::format("{}{:02}:{:02}", sign, magnitude / 3600, (magnitude % 3600) / 60);
  return out;
}

std::string path_to_text(const std::filesystem::path& path) { return tevra::replace_invalid_utf8(path_to_utf8(path)); }

std::optional<types::CapturedPrint> captured_print_from_entry(const std::filesystem::directory_entry& entry) {
  const std::filesystem::path& path = entry.path();
  if (!path.has_filename()) return std::nullopt;
  std::error_code ec;
  const auto written = entry.last_write_time(ec);
  if (ec) return std::nullopt;
  std::uintmax_t size = entry.file_size(ec);
  // An unreadable size does not drop the entry, unlike an unreadable time above.
  if (ec) size = 0;
  types::CapturedPrint print;
  print.path = path_to_text(path);
  print.file_name = path_to_text(path.filename());
  print.size = size;
  print.captured_at = format_rfc3339_local(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(written)));
  return print;
}

std::vector<types::CapturedPrint> collect_queue_entries(std::filesystem::directory_iterator listing) {
  std::vector<types::CapturedPrint> out;
  std::error_code ec;
  for (; listing != std::filesystem::directory_iterator(); listing.increment(ec)) {
    // A failed step ends the walk, and the entries gathered so far are still returned.
    if (ec) break;
    const std::filesystem::directory_entry& entry = *listing;
    // The comparison is case-sensitive, so "a.PDF" is passed over; a file named just ".pdf" has no
    // extension and is passed over too.
    if (entry.path().extension() != ".pdf") continue;
    if (auto print = captured_print_from_entry(entry)) out.push_back(std::move(*print));
  }
  return out;
}

nlohmann::ordered_json captured_print_to_value(const types::CapturedPrint& print) {
  return types::json::to_value(print);
}

nlohmann::ordered_json captured_prints_to_json(const std::vector<types::CapturedPrint>& prints) {
  return types::json::to_value(prints);
}

std::string captured_print_to_text(const types::CapturedPrint& print) { return types::json::to_text(print); }

}  // namespace tevra::print_inbox
