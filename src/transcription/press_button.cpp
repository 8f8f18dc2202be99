#include "transcription/press_button.hpp"

#include "core/logs.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

runtime::Task<void> clear_accumulated_text_on_new_take(std::shared_ptr<types::AppState> state) {
  bool had_text = false;
  {
    auto text = co_await state->accumulated_text->lock();
    had_text = !text->empty();
    *text = std::string();
  }
  if (had_text) core::append_debug_log("[PRESS_BTN] Buffer texte accumulé vidé au début d'une nouvelle prise.");
}

}  // namespace tevra::transcription
