// Linux has no Word: the program's Word is a model with no instance running.
#include "platform/word/control.hpp"

namespace tevra::platform::word {

Automation& default_automation() {
  // Lives as long as the process: detached call threads may still use it.
  static WordControl* const instance = [] {
    auto* model = make_word_model().release();
    model->set_running(false);
    return model;
  }();
  return instance->automation();
}

std::string_view automation_implementation() { return "modèle en mémoire (aucun Word)"; }

}  // namespace tevra::platform::word
