/*
 * Turns a refusal and the dictated text into the JSON object handed back to the front end. Two
 * overloads, one for jobs the lane never ran and one for pieces that ran but were not sent, pick
 * the reason and message; a shared helper builds the object.
 */
#include "simulation/not_delivered.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace tevra::simulation {
namespace {

// The views are copied into strings, so the object may outlive the caller's text.
Json payload(std::string_view text, std::string_view reason, std::string_view message) {
  Json out = Json::object();
  out["text"] = std::string(text);
  out["reason"] = std::string(reason);
  out["message"] = std::string(message);
  return out;
}

}  // namespace

Json dictation_not_delivered_payload(std::string_view text, LaneRefusal why) {
  if (why == LaneRefusal::full)
    return payload(text, "lane-full", "Dictée non insérée : l'application cible ne répond pas assez vite.");
  return payload(text, "closing",
                 "Dictée non insérée : l'application se ferme. Le texte est conservé dans le journal debug.log.");
}

Json dictation_not_delivered_payload(std::string_view text, PasteRefusal why) {
  switch (why) {
    case PasteRefusal::keys_held:
      return payload(text, "keys-held",
                     "Dictée non insérée : des touches (Ctrl, Alt, Maj ou Windows) restaient enfoncées.");
    case PasteRefusal::target_elevated:
      return payload(text, "target-elevated",
                     "Dictée non insérée : l'application au premier plan est lancée en administrateur et refuse "
                     "la saisie de Tevra.");
    case PasteRefusal::session_locked:
      return payload(text, "session-locked", "Dictée non insérée : la session Windows est verrouillée.");
    case PasteRefusal::input_refused:
      // Leaves the switch for the return below, which also covers a value outside the enumeration,
      // so each path yields a payload.
      break;
  }
  return payload(text, "input-refused", "Dictée non insérée : Windows a refusé la saisie clavier.");
}

}  // namespace tevra::simulation
