#pragma once
// Records of the window-mode commands, the sign-in, the content back end's item search and
// consultation-limit reply, the sign-in, Xplore and print-inbox event payloads, and the form
// fields listed and filled in another application.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/json/record.hpp"

namespace tevra::types {

// Argument "params" of the item search; absent or null means no parameters.
struct QueryParams {
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> search_word;
  bool operator==(const QueryParams&) const = default;
  static constexpr auto json_record() {
    return json::record("QueryParams", json::member("limit", &QueryParams::limit),
                        json::member("offset", &QueryParams::offset),
                        json::member("start_date", &QueryParams::start_date),
                        json::member("end_date", &QueryParams::end_date),
                        json::member("search_word", &QueryParams::search_word));
  }
};

// The four token values of a sign-in; expiries in milliseconds since the Unix epoch.
struct AuthPayload {
  std::optional<std::string> access_token_directus;
  std::optional<std::string> access_token_auth0;
  std::optional<std::int64_t> expires_directus;
  std::optional<std::int64_t> expires_auth0;
  bool operator==(const AuthPayload&) const = default;
  static constexpr auto json_record() {
    return json::record("AuthPayload", json::member("access_token_directus", &AuthPayload::access_token_directus),
                        json::member("access_token_auth0", &AuthPayload::access_token_auth0),
                        json::member("expires_directus", &AuthPayload::expires_directus),
                        json::member("expires_auth0", &AuthPayload::expires_auth0));
  }
};

// Argument "options" of set_window_mode; absent or null means none.
struct NarrowOptions {
  std::optional<double> ratio;
  std::optional<bool> always_on_top;
  std::optional<bool> adapt_other_windows;
  bool operator==(const NarrowOptions&) const = default;
  static constexpr auto json_record() {
    return json::record("NarrowOptions", json::member("ratio", &NarrowOptions::ratio),
                        json::member("alwaysOnTop", &NarrowOptions::always_on_top),
                        json::member("adaptOtherWindows", &NarrowOptions::adapt_other_windows));
  }
};

enum class WindowMode { normal, maximized, narrow };
constexpr auto json_enum(WindowMode) {
  return json::enumeration<WindowMode>(
      {{WindowMode::normal, "normal"}, {WindowMode::maximized, "maximized"}, {WindowMode::narrow, "narrow"}});
}

// Result of the window-mode commands and payload of "window-mode-changed".
struct WindowModeState {
  WindowMode mode = WindowMode::normal;
  double ratio = 0.0;
  bool other_app_resized = false;
  bool operator==(const WindowModeState&) const = default;
  static constexpr auto json_record() {
    return json::record("WindowModeState", json::member("mode", &WindowModeState::mode),
                        json::member("ratio", &WindowModeState::ratio),
                        json::member("otherAppResized", &WindowModeState::other_app_resized));
  }
};

// Reply of the consultation-limit flow.
struct DirectusStatusAttributes {
  std::uint32_t status = 0;
  bool operator==(const DirectusStatusAttributes&) const = default;
  static constexpr auto json_record() {
    return json::record("DirectusStatusAttributes", json::member("status", &DirectusStatusAttributes::status));
  }
};

// Payload of "auth-complete", "auth-error" and "logout-complete".
struct AuthEventPayload {
  std::uint16_t status = 0;
  std::string message;
  bool operator==(const AuthEventPayload&) const = default;
  static constexpr auto json_record() {
    return json::record("AuthEventPayload", json::member("status", &AuthEventPayload::status),
                        json::member("message", &AuthEventPayload::message));
  }
};

// Payload of "xplore-anchor" and "xplore-position", screen pixels.
struct AnchorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const AnchorRect&) const = default;
  static constexpr auto json_record() {
    return json::record("AnchorRect", json::member("x", &AnchorRect::x), json::member("y", &AnchorRect::y),
                        json::member("width", &AnchorRect::width), json::member("height", &AnchorRect::height));
  }
};

// One captured document of the print inbox.
struct CapturedPrint {
  std::string path;
  std::string file_name;
  std::uint64_t size = 0;
  std::string captured_at;
  bool operator==(const CapturedPrint&) const = default;
  static constexpr auto json_record() {
    return json::record("CapturedPrint", json::member("path", &CapturedPrint::path),
                        json::member("fileName", &CapturedPrint::file_name),
                        json::member("size", &CapturedPrint::size),
                        json::member("capturedAt", &CapturedPrint::captured_at));
  }
};

// One field of another application's form, as list_form_fields returns it.
struct FormField {
  std::uint64_t index = 0;
  std::string name;
  std::string automation_id;
  std::string value;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const FormField&) const = default;
  static constexpr auto json_record() {
    return json::record("FormField", json::member("index", &FormField::index), json::member("name", &FormField::name),
                        json::member("automation_id", &FormField::automation_id),
                        json::member("value", &FormField::value), json::member("x", &FormField::x),
                        json::member("y", &FormField::y));
  }
};

// One element of fill_form_fields' "values".
struct FormFieldValue {
  std::uint64_t index = 0;
  std::string value;
  bool operator==(const FormFieldValue&) const = default;
  static constexpr auto json_record() {
    return json::record("FormFieldValue", json::member("index", &FormFieldValue::index, json::usize),
                        json::member("value", &FormFieldValue::value));
  }
};

}  // namespace tevra::types
