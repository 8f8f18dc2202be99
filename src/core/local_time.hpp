#pragma once
#include <chrono>
#include <string>

namespace tevra::core {

// Local date and time "YYYY-MM-DD HH:MM:SS", with `millis` three decimals of the second.
std::string format_local_time(std::chrono::system_clock::time_point t, bool millis);

}  // namespace tevra::core
