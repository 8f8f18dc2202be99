#include "types/audio_frames.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tevra::types {
namespace {

AudioFrame frame(std::uint64_t offset, std::size_t payload_bytes) {
  AudioFrame f = {'O', 'F', 'F', 'S'};
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  f.resize(f.size() + payload_bytes, 0x11);
  return f;
}

AudioFrame bytes(std::string_view text) { return AudioFrame(text.begin(), text.end()); }

TEST(ConcatFrameBytes, WritesEachSampleLowByteFirst) {
  const std::int16_t samples[] = {1, -2};
  EXPECT_EQ(concat_frame_bytes(samples), (std::vector<std::uint8_t>{0x01, 0x00, 0xFE, 0xFF}));
  EXPECT_TRUE(concat_frame_bytes({}).empty());
  const std::uint8_t lead[] = {0xAA};
  const std::uint8_t trail[] = {0xBB, 0xCC};
  EXPECT_EQ(concat_frame_bytes(samples, lead, trail),
            (std::vector<std::uint8_t>{0xAA, 0x01, 0x00, 0xFE, 0xFF, 0xBB, 0xCC}));
}

TEST(AudioFrameEndOffset, CountsWholeSamplesAndRefusesOtherFrames) {
  EXPECT_EQ(audio_frame_end_offset(frame(16000, 3200)), 17600u);
  EXPECT_EQ(audio_frame_end_offset(frame(10, 13)), 16u);  // 13 payload bytes hold 6 samples
  EXPECT_EQ(audio_frame_end_offset(frame(500, 0)), 500u);
  EXPECT_EQ(audio_frame_end_offset(bytes("EOF")), std::nullopt);
  EXPECT_EQ(audio_frame_end_offset(bytes("CORR0123456789")), std::nullopt);
  // An end past 64 bits is not an offset at all.
  EXPECT_EQ(audio_frame_end_offset(frame(std::numeric_limits<std::uint64_t>::max() - 1, 4)), std::nullopt);
}

TEST(UnackedFrames, KeepExactlyTheFramesNotFullyAcknowledged) {
  struct Case {
    AudioFrame frame;
    std::optional<std::uint64_t> ack;
    bool kept;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {frame(16000, 3200), 17600, false},
      {frame(16000, 3200), 17601, false},
      {frame(16000, 3200), 17599, true},  // partly acknowledged: kept whole
      {frame(16000, 3200), std::nullopt, true},
      {frame(500, 0), 500, false},
      {frame(500, 0), 499, true},
      {bytes("EOF"), max, true},
      {bytes("CORR0123456789"), max, true},
      {frame(max - 1, 4), max, true},  // end overflows: never acknowledged
      {frame(max - 2, 4), max, false},
  };
  for (const Case& c : cases) {
    TakeBuffer take = {c.frame};
    AudioRing ring = {{std::chrono::steady_clock::now(), c.frame}};
    const auto from_take = unacked_audio_frames(take, c.ack);
    const auto from_ring = unacked_ring_frames(ring, c.ack);
    EXPECT_EQ(from_take.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(from_ring.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(from_take[0], c.frame);
      EXPECT_EQ(from_ring[0], c.frame);
    }
    EXPECT_TRUE(take.empty());
    EXPECT_TRUE(ring.empty());
  }
}

TEST(UnackedFrames, EmptyTheQueueAndKeepQueueOrder) {
  const auto t0 = std::chrono::steady_clock::now();
  AudioRing ring = {{t0, frame(0, 200)}, {t0, bytes("EOF")}, {t0, frame(100, 200)}, {t0, frame(200, 200)}};
  const auto kept = unacked_ring_frames(ring, 150);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], bytes("EOF"));
  EXPECT_EQ(kept[1], frame(100, 200));
  EXPECT_EQ(kept[2], frame(200, 200));
  EXPECT_TRUE(ring.empty());

  TakeBuffer take = {frame(0, 2), frame(1, 2), frame(2, 2)};
  EXPECT_EQ(unacked_audio_frames(take, std::nullopt), (std::vector<AudioFrame>{frame(0, 2), frame(1, 2), frame(2, 2)}));
  EXPECT_TRUE(take.empty());

  TakeBuffer empty;
  EXPECT_TRUE(unacked_audio_frames(empty, 5).empty());
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace tevra::types
