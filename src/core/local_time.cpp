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

}  // namespace tevra::core
