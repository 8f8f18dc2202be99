#pragma once
// The message of an ErrorReply text, for the document tests.
#include <gtest/gtest.h>

#include <string>

#include "types/error_reply.hpp"

namespace tevra::files {

// Fails the test when the text is not an ErrorReply.
inline std::string reply_message(const std::string& text) {
  auto reply = types::json::from_text<types::ErrorReply>(text);
  EXPECT_TRUE(reply && reply->status == "error" && text.starts_with(R"({"status":"error","message":)"))
      << "not an ErrorReply: " << text;
  return reply ? reply->message : std::string();
}

}  // namespace tevra::files
