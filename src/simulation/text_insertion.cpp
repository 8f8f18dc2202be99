#include "simulation/text_insertion.hpp"

#include <fmt/format.h>

#include "core/logs.hpp"
#include "simulation/paste.hpp"

namespace tevra::simulation {

std::unique_lock<std::mutex> acquire_paste_lock(const InsertionContext& cx) {
  std::unique_lock lock(cx.state.paste_lock, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  core::append_debug_log("[COPY-PASTE] collage en cours — le suivant attend son tour (ordre préservé)");
  lock.lock();
  return lock;
}

void copy_paste_text_raw(const InsertionContext& cx, std::string text) {
  auto lock = acquire_paste_lock(cx);
  core::append_debug_log(fmt::format("[COPY-PASTE-RAW] copy_paste_text_raw called, len={}", text.size()));
  paste_via_clipboard(cx, text);
}

}  // namespace tevra::simulation
