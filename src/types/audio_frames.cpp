#include "types/audio_frames.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace tevra::types {
namespace {

// Blocks of the frames' pool: sizes rounded up to a grain, one list of free blocks per size.
// The audio call's frames all have one size or a few, so the lists are short and the grain's
// rounding costs little (a 100 ms frame of 3,212 bytes takes 3,264 with its header).
class FramePool {
 public:
  static constexpr std::size_t kGrain = 64;
  // Larger frames are rare (a long chunk): they come from the heap and go back to it.
  static constexpr std::size_t kLargestPooled = std::size_t{64} << 10;
  // The free blocks kept: more than the ring's whole bound of audio (420 s at 32,000 bytes a
  // second is 13.4 MB), so that emptying a full ring keeps every block for the next refill.
  static constexpr std::size_t kKeptFreeBytes = std::size_t{16} << 20;

  static std::size_t rounded(std::size_t bytes) noexcept { return (bytes + kGrain - 1) / kGrain * kGrain; }

  void* take(std::size_t bytes) {
    const std::size_t size = rounded(bytes);
    if (size <= kLargestPooled) {
      std::lock_guard lock(mutex_);
      auto& list = free_[size / kGrain];
      if (!list.empty()) {
        void* block = list.back();
        list.pop_back();
        free_bytes_ -= size;
        return block;
      }
    }
    return ::operator new(size);
  }

  void give(void* block, std::size_t bytes) noexcept {
    const std::size_t size = rounded(bytes);
    if (size <= kLargestPooled) {
      std::lock_guard lock(mutex_);
      if (free_bytes_ + size <= kKeptFreeBytes) {
        try {
          free_[size / kGrain].push_back(block);
          free_bytes_ += size;
          return;
        } catch (const std::bad_alloc&) {
          // No room to list it: the block goes back to the heap below.
        }
      }
    }
    ::operator delete(block);
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<void*>> free_ = std::vector<std::vector<void*>>(kLargestPooled / kGrain + 1);
  std::size_t free_bytes_ = 0;  // guarded by mutex_
};

// Never destroyed: a frame may still be held by a task that ends after the program's statics.
FramePool& frame_pool() {
  static FramePool* const pool = new FramePool;
  return *pool;
}

// The shared counts of the pool's frames come from the pool too.
template <class T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(frame_pool().take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { frame_pool().give(p, n * sizeof(T)); }
  friend bool operator==(const PoolAllocator&, const PoolAllocator&) noexcept { return true; }
};

struct GiveBack {
  void operator()(const FrameBytes* frame) const noexcept {
    const std::size_t block = sizeof(FrameBytes) + frame->size();
    frame->~FrameBytes();
    frame_pool().give(const_cast<FrameBytes*>(frame), block);
  }
};

bool still_to_send(const AudioFrame& frame, std::optional<std::uint64_t> acked) {
  if (!acked) return true;
  const std::optional<std::uint64_t> end = audio_frame_end_offset(frame);
  // Not an audio frame, or an end past 64 bits: never acknowledged.
  if (!end) return true;
  return *end > *acked;
}

}  // namespace

bool operator==(const FrameBytes& a, const AudioFrame& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::size_t FrameBytes::block_bytes() const noexcept { return FramePool::rounded(sizeof(FrameBytes) + size_); }

SharedFrame share_frame(std::span<const std::uint8_t> bytes) {
  static_assert(sizeof(FrameBytes) == 16);
  void* block = frame_pool().take(sizeof(FrameBytes) + bytes.size());
  auto* frame = ::new (block) FrameBytes(bytes.size());
  if (!bytes.empty()) std::memcpy(static_cast<std::uint8_t*>(block) + sizeof(FrameBytes), bytes.data(), bytes.size());
  // Should the shared count find no room, the frame is given back by GiveBack before the throw.
  return SharedFrame(frame, GiveBack{}, PoolAllocator<FrameBytes>{});
}

AudioFrame encode_audio_frame(std::uint64_t sample_offset, std::span<const std::int16_t> samples) {
  AudioFrame frame(kAudioFrameHeaderSize + 2 * samples.size());
  std::copy(kAudioFrameMagic.begin(), kAudioFrameMagic.end(), frame.begin());
  for (std::size_t i = 0; i < 8; ++i) frame[4 + i] = static_cast<std::uint8_t>(sample_offset >> (8 * i));
  auto* out = frame.data() + kAudioFrameHeaderSize;
  for (const std::int16_t sample : samples) {
    const auto u = static_cast<std::uint16_t>(sample);
    *out++ = static_cast<std::uint8_t>(u & 0xFF);
    *out++ = static_cast<std::uint8_t>(u >> 8);
  }
  return frame;
}

std::optional<std::uint64_t> audio_frame_end_offset(std::span<const std::uint8_t> frame) {
  if (frame.size() < kAudioFrameHeaderSize) return std::nullopt;
  if (!std::equal(kAudioFrameMagic.begin(), kAudioFrameMagic.end(), frame.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return std::nullopt;
  }
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < 8; ++i) offset |= static_cast<std::uint64_t>(frame[4 + i]) << (8 * i);
  const std::uint64_t samples = (frame.size() - kAudioFrameHeaderSize) / 2;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, samples, &end)) return std::nullopt;
  return end;
}

std::uint64_t audio_frame_samples(std::span<const std::uint8_t> frame) {
  if (!audio_frame_end_offset(frame)) return 0;
  return (frame.size() - kAudioFrameHeaderSize) / 2;
}

std::vector<AudioFrame> unacked_audio_frames(TakeBuffer& take_buffer, std::optional<std::uint64_t> acked) {
  std::vector<AudioFrame> kept;
  for (AudioFrame& frame : take_buffer) {
    if (still_to_send(frame, acked)) kept.push_back(std::move(frame));
  }
  take_buffer.clear();
  return kept;
}

}  // namespace tevra::types
