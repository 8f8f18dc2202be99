#pragma once
// The ratio rule shared by the window modes and the band, and the failures of a docking.
#include <cstdint>
#include <string>

namespace tevra::dock {

// The band's width as a fraction of its monitor's width.
inline constexpr double kDefaultRatio = 0.2574;
inline constexpr double kMinRatio = 0.143;
inline constexpr double kMaxRatio = 0.3575;

// Not finite: the default; otherwise limited to [kMinRatio, kMaxRatio].
double clamp_ratio(double ratio);

struct DockError {
  enum class Kind { NotNarrow, AlreadyNarrow, Win32 };
  Kind kind = Kind::NotNarrow;
  std::string detail;  // Win32: the system's or the operation's own message

  static DockError not_narrow() { return {Kind::NotNarrow, {}}; }
  static DockError already_narrow() { return {Kind::AlreadyNarrow, {}}; }
  static DockError win32(std::string detail) { return {Kind::Win32, std::move(detail)}; }
  bool operator==(const DockError&) const = default;
};

// The command's error text.
std::string dock_error_text(const DockError& error);

}  // namespace tevra::dock
