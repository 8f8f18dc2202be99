#include "types/audio_frames.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>

namespace tevra::types {
namespace {

AudioFrame frame(std::uint64_t offset, std::size_t payload_bytes) {
  AudioFrame f = {'O', 'F', 'F', 'S'};
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  f.resize(f.size() + payload_bytes, 0x11);
  return f;
}

AudioFrame bytes(std::string_view text) { return AudioFrame(text.begin(), text.end()); }

TEST(EncodeAudioFrame, LaysOutTheMagicTheOffsetAndEachSampleLowByteFirst) {
  const std::int16_t samples[] = {1, -1, 0x1234, -32768};
  EXPECT_EQ(encode_audio_frame(0x0102030405060708ull, samples),
            (AudioFrame{'O', 'F', 'F', 'S', 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  //
                        0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80}));
  const std::int16_t two[] = {1, -2};
  EXPECT_EQ(encode_audio_frame(0, two), (AudioFrame{'O', 'F', 'F', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0xFE, 0xFF}));
  EXPECT_EQ(encode_audio_frame(16000, {}), (AudioFrame{'O', 'F', 'F', 'S', 0x80, 0x3E, 0, 0, 0, 0, 0, 0}));
  // What the frame says of itself.
  const std::vector<std::int16_t> chunk(1600, 7);
  const auto frame = encode_audio_frame(32000, chunk);
  EXPECT_EQ(frame.size(), kAudioFrameHeaderSize + 3200);
  EXPECT_EQ(audio_frame_end_offset(frame), 33600u);
  EXPECT_EQ(audio_frame_samples(frame), 1600u);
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
    const auto kept = unacked_audio_frames(take, c.ack);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(kept[0], c.frame);
    }
    EXPECT_TRUE(take.empty());
  }
}

TEST(UnackedFrames, EmptyTheQueueAndKeepQueueOrder) {
  TakeBuffer mixed = {frame(0, 200), bytes("EOF"), frame(100, 200), frame(200, 200)};
  const auto kept = unacked_audio_frames(mixed, 150);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], bytes("EOF"));
  EXPECT_EQ(kept[1], frame(100, 200));
  EXPECT_EQ(kept[2], frame(200, 200));
  EXPECT_TRUE(mixed.empty());

  TakeBuffer take = {frame(0, 2), frame(1, 2), frame(2, 2)};
  EXPECT_EQ(unacked_audio_frames(take, std::nullopt), (std::vector<AudioFrame>{frame(0, 2), frame(1, 2), frame(2, 2)}));
  EXPECT_TRUE(take.empty());

  TakeBuffer empty;
  EXPECT_TRUE(unacked_audio_frames(empty, 5).empty());
  EXPECT_TRUE(empty.empty());
}

// The ring's count of samples is what its bound is checked against: a count that drifted from
// the entries would drop audio early or hold it past the bound.
TEST(AudioRing, CountsTheSamplesItHoldsAsEntriesComeAndGo) {
  const auto t = std::chrono::steady_clock::now();
  AudioRing ring = {{t, frame(0, 200)}, {t, frame(100, 13)}};  // 100 and 6 samples
  EXPECT_EQ(ring.held_samples(), 106u);
  ring.push_back({t, bytes("EOF")});
  ring.insert(ring.begin() + 1, {t, frame(50, 40)});
  EXPECT_EQ(ring.held_samples(), 126u);
  ring.pop_front();
  EXPECT_EQ(ring.held_samples(), 26u);
  EXPECT_EQ(ring.erase_if([](const AudioRingEntry& e) { return e.samples == 20; }), 1u);
  EXPECT_EQ(ring.held_samples(), 6u);
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(*ring[0].frame, frame(100, 13));
  const AudioRing copy = ring;
  EXPECT_EQ(copy.held_samples(), 6u);
  // A write in progress holds the bytes of a frame the ring drops.
  const SharedFrame writing = ring.front().frame;
  ring.clear();
  EXPECT_EQ(ring.held_samples(), 0u);
  EXPECT_EQ(*writing, frame(100, 13));
}

// The ring's frames live in blocks of their own pool: a frame dropped by the ring gives its block
// to the next frame of its size, whichever thread makes it, so refilling the ring reuses one
// ring's memory instead of taking more from each thread's heap.
TEST(AudioRing, AFrameDroppedGivesItsBlockToTheNextFrameOfItsSize) {
  const auto t = std::chrono::steady_clock::now();
  const AudioFrame audio = frame(7, 3200);
  const std::uint8_t* first = nullptr;
  {
    AudioRing ring = {{t, audio}};
    first = ring.front().frame->data();
    EXPECT_EQ(*ring.front().frame, audio);
    // The header and the bytes, rounded up to the pool's grain.
    EXPECT_GE(ring.front().frame->block_bytes(), audio.size() + 16);
    EXPECT_LT(ring.front().frame->block_bytes(), audio.size() + 16 + 64);
  }
  const AudioFrame other = frame(9, 3200);
  const std::uint8_t* second = nullptr;
  std::thread([&] {
    const AudioRingEntry entry(t, other);
    second = entry.frame->data();
    EXPECT_EQ(*entry.frame, other);
  }).join();
  EXPECT_EQ(second, first);
  // An empty frame has its block too.
  EXPECT_EQ(share_frame({})->size(), 0u);
}

}  // namespace
}  // namespace tevra::types
