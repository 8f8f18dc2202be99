// Reads arbitrary text through every path of the record engine. It must never crash,
// and whatever reads must write and read back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "types/json/record.hpp"
#include "types/transcription_messages.hpp"
#include "types/transcription_records.hpp"

using namespace tevra::types;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto any = json::from_text<nlohmann::ordered_json>(text);
  if (any) {
    const std::string written = json::to_text(*any);
    auto again = json::from_text<nlohmann::ordered_json>(written);
    if (!again || json::to_text(*again) != written) std::abort();
    (void)json::from_value<BodyOpenWebSocket>(*any);
    (void)json::from_value<DirectusVocalCommandsResponse>(*any);
  }
  (void)json::from_text<DirectusTranscription>(text);
  (void)every_message<MessageWrapper>(text);
  (void)every_message<CommandWrapper>(text);
  (void)every_message<AudioAckWrapper>(text);
  if (auto body = json::from_text<BodyOpenWebSocket>(text)) {
    auto back = json::from_text<BodyOpenWebSocket>(json::to_text(*body));
    if (!back) std::abort();
  }
  return 0;
}
