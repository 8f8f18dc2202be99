#pragma once
// Bodies of the assistant chat and of the letter correction, as the front end hands them over.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/json/record.hpp"

namespace tevra::types {

struct TevraRecoMessage {
  std::string role;
  std::string content;
  bool operator==(const TevraRecoMessage&) const = default;
  static constexpr auto json_record() {
    return json::record("TevraRecoMessage", json::member("role", &TevraRecoMessage::role),
                        json::member("content", &TevraRecoMessage::content));
  }
};

// Argument "body" of tevrareco_chat.
struct BodyTevraRecoChat {
  std::optional<std::string> uuid;  // none until the conversation has a session
  std::vector<TevraRecoMessage> history;
  std::string question;
  bool operator==(const BodyTevraRecoChat&) const = default;
  static constexpr auto json_record() {
    return json::record("BodyTevraRecoChat", json::member("uuid", &BodyTevraRecoChat::uuid),
                        json::member("history", &BodyTevraRecoChat::history),
                        json::member("question", &BodyTevraRecoChat::question));
  }
};

// Argument "body" of submit_asr_correct_letter, sent on unchanged as compact text.
struct BodySubmitASRCorrectLetter {
  std::string transcription;
  std::string language;
  std::string user_uuid;
  bool operator==(const BodySubmitASRCorrectLetter&) const = default;
  static constexpr auto json_record() {
    return json::record("BodySubmitASRCorrectLetter",
                        json::member("transcription", &BodySubmitASRCorrectLetter::transcription),
                        json::member("language", &BodySubmitASRCorrectLetter::language),
                        json::member("user_uuid", &BodySubmitASRCorrectLetter::user_uuid));
  }
};

// The history as a JSON array of {"role","content"}, in order.
nlohmann::ordered_json reco_history_to_json(const std::vector<TevraRecoMessage>& history);

}  // namespace tevra::types
