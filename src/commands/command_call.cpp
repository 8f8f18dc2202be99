/*
 * Looks up arguments in a request's JSON object and words the failures, for the reader here and
 * the templates in the header.
 */
#include "commands/command_call.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace tevra::commands {

Result<const Json*> CommandCall::find(std::string_view key) const {
  const Json* args = std::get_if<Json>(&body);
  if (args == nullptr) {
    return fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 command, key));
  }
  // JSON that is not an object, such as a bare null, counts as lacking the key, so a required
  // argument is then reported as missing.
  if (!args->is_object()) return nullptr;
  auto it = args->find(key);
  if (it == args->end()) return nullptr;
  return &*it;
}

Result<Json> CommandCall::take_json_arg(std::string_view key) {
  auto member = find(key);
  if (!member) return std::unexpected(member.error());
  // This tests the pointer, not the value: a JSON null that is present passes and is returned. A
  // second take of the same key therefore yields null, not an error.
  if (*member == nullptr) return fail(key, missing_text(key));
  // Found above, so the body is an object that holds the key.
  return std::exchange(*std::get<Json>(body).find(key), nullptr);
}

std::string CommandCall::missing_text(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command, key);
}

std::unexpected<std::string> CommandCall::fail(std::string_view key, std::string_view text) const {
  return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command, text));
}

}  // namespace tevra::commands
