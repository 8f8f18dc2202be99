// Linux has neither PowerShell nor the Windows spooler: the program's are the model's.
#include "platform/spooler/control.hpp"

namespace tevra::platform::spooler {

Spooler& default_spooler() { return default_spooler_model(); }

std::string_view spooler_implementation() { return "modèle en mémoire (ni PowerShell ni spouleur)"; }

}  // namespace tevra::platform::spooler
