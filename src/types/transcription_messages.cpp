#include "types/transcription_messages.hpp"

namespace tevra::types {

// The readers are built once here rather than in every user.
#define TEVRA_MESSAGE_READERS(T)                                 \
  template std::optional<T> first_message<T>(std::string_view); \
  template std::vector<T> every_message<T>(std::string_view);
TEVRA_MESSAGE_READERS(MessageTypeOnly)
TEVRA_MESSAGE_READERS(MessageWrapper)
TEVRA_MESSAGE_READERS(CommandWrapper)
TEVRA_MESSAGE_READERS(AudioAckWrapper)
#undef TEVRA_MESSAGE_READERS

}  // namespace tevra::types
