// The three builders of failure texts and their shared detail rule.
#include <gtest/gtest.h>

#include <string>

#include "files/error_reply.hpp"

namespace tevra::files {
namespace {

TEST(ErrorReplyText, EscapesWhatJsonRequiresAndKeepsLettersAsThemselves) {
  EXPECT_EQ(error_reply_json(""), R"({"status":"error","message":""})");
  EXPECT_EQ(error_reply_json("a\"b\\c\nd é/\x01"), "{\"status\":\"error\",\"message\":\"a\\\"b\\\\c\\nd é/\\u0001\"}");
  std::string owned = "Chemin du fichier illisible.";
  EXPECT_EQ(error_reply_json(std::move(owned)), R"({"status":"error","message":"Chemin du fichier illisible."})");
}

TEST(StatusErrorReply, TakesTheDetailByTheRuleOrTheRawStart) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // `detail` wins over the other members wherever it stands, and a null one still counts as
  // present and gives "null". A value that is not a string is written as JSON. A `message` deeper
  // down is not looked for, and text after the closing brace makes the whole body raw text.
  const Case cases[] = {
      {404, R"({"detail":"Introuvable"})", R"({"status":"error","code":404,"message":"Introuvable"})"},
      {400, R"({"details":"b","detail":"a"})", R"({"status":"error","code":400,"message":"a"})"},
      {400, R"({"detail":[{"loc":["x"]}]})", R"({"status":"error","code":400,"message":"[{\"loc\":[\"x\"]}]"})"},
      {400, R"({"detail":null,"message":"m"})", R"({"status":"error","code":400,"message":"null"})"},
      {400, R"({"other":{"message":"deep"}})", R"({"status":"error","code":400,"message":"{\"other\":{\"message\":\"deep\"}}"})"},
      {400, R"(  {"message":"m"} )", R"({"status":"error","code":400,"message":"m"})"},
      {400, R"(["detail"])", R"({"status":"error","code":400,"message":"[\"detail\"]"})"},
      {400, R"("detail")", R"({"status":"error","code":400,"message":"\"detail\""})"},
      {400, R"({"detail":"a"} x)", R"({"status":"error","code":400,"message":"{\"detail\":\"a\"} x"})"},
      {500, "", R"({"status":"error","code":500,"message":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_error_reply_json(static_cast<std::uint16_t>(c.status), c.body), c.expected) << c.body;
  }
}

// Counting bytes could split a two-byte é and leave invalid UTF-8 in the reply.
TEST(StatusErrorReply, CutsARawBodyAtItsCharactersNotItsBytes) {
  std::string body;
  for (int i = 0; i < 600; ++i) body += "é";
  const std::string reply = status_error_reply_json(502, body);
  const std::string prefix = R"({"status":"error","code":502,"message":")";
  ASSERT_TRUE(reply.starts_with(prefix));
  // 500 characters of 2 bytes make 1000 bytes, and the last 2 are the closing quote and brace.
  EXPECT_EQ(reply.size(), prefix.size() + 1000 + 2);
  EXPECT_EQ(reply_detail(body, 300).size(), 600u);
  // The one-line message keeps 300 characters, here 600 bytes, against 500 in the JSON reply.
  EXPECT_EQ(status_error_message("P", 502, body), "P (502): " + body.substr(0, 600));
}

TEST(StatusErrorMessage, ABlankDetailEndsWithAFullStop) {
  EXPECT_EQ(status_error_message("La recherche a échoué", 502, R"({"message":""})"), "La recherche a échoué (502).");
  // The no-break space U+00A0 counts as blank, like the space and the newline.
  EXPECT_EQ(status_error_message("La recherche a échoué", 502, "{\"message\":\" \\u00a0\\n\"}"),
            "La recherche a échoué (502).");
  // A detail with some text in it is not trimmed, which is why two spaces follow the colon.
  EXPECT_EQ(status_error_message("La recherche a échoué", 502, R"({"message":" panne "})"),
            "La recherche a échoué (502):  panne ");
  EXPECT_EQ(status_error_message("X", 404, ""), "X (404).");
}

TEST(StatusErrorReply, AHugelyNestedBodyIsTakenAsRawText) {
  // Writing the detail would recurse once per level.
  const std::string body = R"({"detail":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string reply = status_error_reply_json(500, body);
  // The cut falls at 500 characters: 10 for the opening `{"detail":` and 490 brackets.
  EXPECT_EQ(reply, R"({"status":"error","code":500,"message":"{\"detail\":)" + std::string(490, '[') + "\"}");
}

}  // namespace
}  // namespace tevra::files
