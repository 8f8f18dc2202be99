#pragma once
// What a command handler sees of one request of the front end, and the argument readers that
// turn the request's JSON object into the handler's parameters.
//
//   auto input = call.arg<std::string>("input");             // required
//   auto options = call.optional_arg<NarrowOptions>("options");  // absent or null: nothing
//   if (!input) return std::unexpected(input.error());       // the fixed "invalid args ..." text
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "platform/shell/messages.hpp"
#include "types/json/record.hpp"
#include "vocabulary/result.hpp"
#include "vocabulary/json.hpp"

namespace tevra::commands {

namespace shell = platform::shell;

// A success body: JSON, or raw bytes for the few commands that return a file.
using CommandOutput = std::variant<Json, shell::Bytes>;
using CommandResult = Result<CommandOutput>;

struct CommandCall {
  std::string command;
  shell::InvokeBody body;
  std::string window_label;
  shell::AppHandle app;

  std::optional<shell::Window> window() const { return app.get_window(window_label); }

  // Reads a required argument: absent fails; null fails unless T accepts null (any JSON value).
  template <class T>
  Result<T> arg(std::string_view key) const {
    auto member = find(key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr) return fail(key, missing_text(key));
    auto value = types::json::from_value<T>(**member);
    if (!value) return fail(key, value.error());
    return value;
  }

  // Takes a required argument that is any JSON value out of the call, as `arg<Json>` reads it but
  // without copying: the call keeps a null in its place.
  Result<Json> take_json_arg(std::string_view key);

  // Reads an optional argument: absent or null gives nothing.
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    auto member = find(key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr || (*member)->is_null()) return std::optional<T>{};
    auto value = types::json::from_value<T>(**member);
    if (!value) return fail(key, value.error());
    return std::optional<T>(std::move(*value));
  }

 private:
  // The member named `key`; a null pointer when the arguments have no such key.
  Result<const Json*> find(std::string_view key) const;
  std::string missing_text(std::string_view key) const;
  std::unexpected<std::string> fail(std::string_view key, std::string_view text) const;
};

// The reply forms of handler results.
inline CommandResult reply_null() { return CommandOutput{Json(nullptr)}; }
template <class T>
CommandResult reply_value(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return CommandOutput{value};
  } else {
    return CommandOutput{types::json::to_value(value)};
  }
}

}  // namespace tevra::commands
