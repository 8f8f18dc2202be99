/*
 * Limits band ratios and words docking failures for the user. An infinite ratio becomes the
 * default 0.2574, not the maximum, because the finiteness check comes first.
 */
#include "dock/dock_error.hpp"

#include <algorithm>
#include <cmath>

namespace tevra::dock {

double clamp_ratio(double ratio) {
  if (!std::isfinite(ratio)) return kDefaultRatio;
  return std::min(std::max(ratio, kMinRatio), kMaxRatio);
}

std::string dock_error_text(const DockError& error) {
  switch (error.kind) {
    case DockError::Kind::NotNarrow: return "la fenêtre n'est pas en affichage étroit";
    case DockError::Kind::AlreadyNarrow: return "déjà en affichage étroit";
    case DockError::Kind::Win32: return "erreur Win32 : " + error.detail;
  }
  return {};
}

}  // namespace tevra::dock
