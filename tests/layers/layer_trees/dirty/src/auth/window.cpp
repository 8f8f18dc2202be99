#include "transcription/saves.hpp"

// Defines in the namespace of another folder.
namespace tevra::core {
void window();
}  // namespace tevra::core
