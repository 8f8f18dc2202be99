/*
 * Feeds raw JSON text to the two socket message readers and checks the typed result. first_message
 * yields an optional that is empty when the first value does not fit the type, while every_message
 * yields the run of values read before the first one that fails. The tests share no state, and
 * each asserts an optional before looking inside it.
 */
#include <gtest/gtest.h>

#include "types/transcription_messages.hpp"

namespace tevra::types {
namespace {

TEST(SocketMessages, ReadTheTypeAloneOrWithItsMessage) {
  const auto ping = first_message<MessageTypeOnly>(R"({"type":"ping"})");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->type, "ping");
  // Unknown members such as seq are skipped, and an absent message leaves its optional empty
  // instead of failing the frame.
  const auto wrapped = first_message<MessageWrapper>(R"({"type":"ping","seq":4,"at":"x"})");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->type, "ping");
  EXPECT_FALSE(wrapped->message);

  const auto command = first_message<CommandWrapper>(R"({"type":"command","message":{"command_id":null}})");
  ASSERT_TRUE(command && command->message);
  EXPECT_FALSE(command->message->command_id);

  // Arrays are read by position at both levels: type then message outside, transcript then
  // segment_id inside.
  const auto array = first_message<MessageWrapper>(R"(["transcript",["Bonjour","s1"]])");
  ASSERT_TRUE(array && array->message);
  EXPECT_EQ(array->type, "transcript");
  EXPECT_EQ(array->message->transcript, "Bonjour");
  EXPECT_EQ(array->message->segment_id, "s1");
}

TEST(SocketMessages, ReadAnAcknowledgementOnlyWithAnUnsignedOffset) {
  const auto ack = first_message<AudioAckWrapper>(R"({"type":"audio.ack","message":{"offset":480000}})");
  ASSERT_TRUE(ack && ack->message);
  EXPECT_EQ(ack->message->offset, 480000u);
  // This is 2^64 - 1, the largest 64-bit unsigned value; the loop below refuses the number one
  // higher.
  const auto top = first_message<AudioAckWrapper>(R"({"type":"audio.ack","message":{"offset":18446744073709551615}})");
  ASSERT_TRUE(top && top->message);
  EXPECT_EQ(top->message->offset, 18446744073709551615u);
  const auto bare = first_message<AudioAckWrapper>(R"({"type":"audio.ack"})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->message);

  // A message that is present but malformed fails the whole frame, unlike the absent one above.
  for (const char* frame : {
           R"({"type":"audio.ack","message":{}})",
           R"({"type":"audio.ack","message":{"offset":-1}})",
           R"({"type":"audio.ack","message":{"offset":1.5}})",
           R"({"type":"audio.ack","message":{"offset":"12"}})",
           R"({"type":"audio.ack","message":{"offset":18446744073709551616}})",
           R"({"type":"audio.ack","message":5})",
       }) {
    SCOPED_TRACE(frame);
    EXPECT_FALSE(first_message<AudioAckWrapper>(frame));
  }
}

TEST(SocketMessages, GiveNothingForAFrameThatIsNotTheMessage) {
  EXPECT_FALSE(first_message<MessageWrapper>(R"({"message":{"transcript":"a"}})"));
  // A repeated member is refused; neither the first nor the last value wins.
  EXPECT_FALSE(first_message<MessageWrapper>(R"({"type":"t","message":{"transcript":"a","transcript":"b"}})"));
  // The object form may omit message, but the array form needs its second element.
  EXPECT_FALSE(first_message<MessageWrapper>(R"(["transcript"])"));
  EXPECT_FALSE(first_message<MessageTypeOnly>(" \n "));
  EXPECT_FALSE(first_message<MessageTypeOnly>(""));
  EXPECT_TRUE(every_message<MessageTypeOnly>(" \t").empty());
}

TEST(SocketMessages, ReadTheFirstValueOrEveryValueUpToTheFirstFailure) {
  const char* two = R"({"type":"ping"}{"type":"transcript"})";
  const auto first = first_message<MessageTypeOnly>(two);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, "ping");
  const auto all = every_message<MessageTypeOnly>(two);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].type, "transcript");

  // The first-value reader never looks at what follows.
  EXPECT_TRUE(first_message<MessageWrapper>(R"({"type":"transcript"} not json at all {)"));
  // The word oops ends the reading after two values, so the well-formed object behind it is not
  // returned.
  const auto stopped = every_message<MessageWrapper>(
      R"({"type":"transcript","message":{"transcript":"a"}} {"type":"transcript","message":{"transcript":"b"}} oops {"type":"x"})");
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(stopped[1].message->transcript, "b");
  // The second object is valid JSON but has no type, which stops the reading just as bad syntax
  // does.
  EXPECT_EQ(every_message<MessageTypeOnly>(R"({"type":"a"} {"kind":"b"} {"type":"c"})").size(), 1u);
}

}  // namespace
}  // namespace tevra::types
