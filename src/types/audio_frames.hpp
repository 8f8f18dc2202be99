#pragma once
// Binary audio frames and the two queues that hold them: the AudioRing (every frame of the take
// not yet acknowledged, written to each new connection from what that connection has not had)
// and the TakeBuffer (a take started before the socket was up). Offsets count samples, not bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tevra::types {

using AudioFrame = std::vector<std::uint8_t>;

// The header of the WAV files the program writes (mono 16 kHz 16-bit PCM): takes and voice samples.
inline constexpr std::size_t kWavHeaderBytes = 44;

inline constexpr std::string_view kAudioFrameMagic = "OFFS";
inline constexpr std::size_t kAudioFrameHeaderSize = 12;

// The one layout of an audio frame: "OFFS", `sample_offset` (u64 little-endian), then the samples
// as 16-bit little-endian PCM, 12 + 2n bytes in one buffer. The offset counts the samples numbered
// before the frame's first one.
AudioFrame encode_audio_frame(std::uint64_t sample_offset, std::span<const std::int16_t> samples);

// The sample offset just past the frame's last whole sample; nothing when the bytes are not an
// audio frame (too short, or not "OFFS") or when the end lies beyond what 64 bits hold.
std::optional<std::uint64_t> audio_frame_end_offset(std::span<const std::uint8_t> frame);

// The whole samples an audio frame carries; 0 for any other message.
std::uint64_t audio_frame_samples(std::span<const std::uint8_t> frame);

// Frames in arrival order, bytes only.
using TakeBuffer = std::deque<AudioFrame>;

// A frame's bytes as the ring holds them, in a block of the frames' own pool: a block freed by
// an acknowledgement serves the next frame of its size, whichever thread makes it, so refilling
// the ring over and over costs one ring's memory, not one per thread that ran an audio call (the
// C library keeps what each thread's own heap once held).
// The bytes follow the header at 16 bytes from the block's start, as the heap would align them.
class alignas(16) FrameBytes {
 public:
  FrameBytes(const FrameBytes&) = delete;
  FrameBytes& operator=(const FrameBytes&) = delete;

  const std::uint8_t* data() const noexcept { return reinterpret_cast<const std::uint8_t*>(this + 1); }
  std::size_t size() const noexcept { return size_; }
  const std::uint8_t* begin() const noexcept { return data(); }
  const std::uint8_t* end() const noexcept { return data() + size_; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }
  // The bytes the frame's block takes in the pool (this header and its bytes, rounded up).
  std::size_t block_bytes() const noexcept;

  friend bool operator==(const FrameBytes& a, const AudioFrame& b) noexcept;

 private:
  friend std::shared_ptr<const FrameBytes> share_frame(std::span<const std::uint8_t> bytes);
  explicit FrameBytes(std::size_t size) noexcept : size_(size) {}
  std::size_t size_;
};

// A frame's bytes, never changed once in the ring: a write in progress holds them with the ring,
// so the sender takes frames for a write without copying them under the ring's lock, and the ring
// may drop an entry (its bound, an acknowledgement) while its bytes are still being written.
using SharedFrame = std::shared_ptr<const FrameBytes>;

// A copy of `bytes` in the frames' pool, with its shared count there too.
SharedFrame share_frame(std::span<const std::uint8_t> bytes);

struct AudioRingEntry {
  AudioRingEntry(std::chrono::steady_clock::time_point queued, const AudioFrame& bytes)
      : queued_at(queued), samples(audio_frame_samples(bytes)), frame(share_frame(bytes)) {}

  std::chrono::steady_clock::time_point queued_at;  // when the frame entered the ring
  std::uint64_t samples;                            // audio_frame_samples of the frame
  SharedFrame frame;
  // The generation of the connection the frame was last written on (0: none yet), and when. A
  // new connection has a higher generation than every entry, so its replay writes them all.
  std::uint64_t written_on = 0;
  std::chrono::steady_clock::time_point written_at{};
};

// Every frame not yet acknowledged, oldest at the front: the frames written on the current
// connection form a prefix, the ones still to write the rest. The ring keeps the count of the
// samples it holds, so the audio call checks the ring's bound without reading every entry: entries
// come and go only through the members below (an entry's `written_on` and `written_at` may be
// changed in place, its frame and samples not).
class AudioRing : private std::deque<AudioRingEntry> {
  using Entries = std::deque<AudioRingEntry>;

 public:
  using Entries::const_iterator;
  using Entries::iterator;
  using Entries::value_type;

  AudioRing() = default;
  AudioRing(std::initializer_list<AudioRingEntry> entries) : Entries(entries) {
    for (const auto& e : *this) held_samples_ += e.samples;
  }

  using Entries::back;
  using Entries::begin;
  using Entries::empty;
  using Entries::end;
  using Entries::front;
  using Entries::size;
  using Entries::operator[];

  // The samples of every entry, kept as entries come and go.
  std::uint64_t held_samples() const { return held_samples_; }

  void push_back(AudioRingEntry entry) {
    held_samples_ += entry.samples;
    Entries::push_back(std::move(entry));
  }
  iterator insert(const_iterator at, AudioRingEntry entry) {
    held_samples_ += entry.samples;
    return Entries::insert(at, std::move(entry));
  }
  void pop_front() {
    held_samples_ -= front().samples;
    Entries::pop_front();
  }
  void clear() {
    Entries::clear();
    held_samples_ = 0;
  }
  template <class Predicate>
  std::size_t erase_if(Predicate drop) {
    // The predicate is applied once per entry, so the count follows what is dropped.
    return std::erase_if(static_cast<Entries&>(*this), [&](const AudioRingEntry& e) {
      if (!drop(e)) return false;
      held_samples_ -= e.samples;
      return true;
    });
  }

  // Wakes the current connection's sender; empty between connections. Replacing it ends the
  // previous sender's wait.
  std::function<void()> wake;
  // Samples dropped at the ring's bound since the last replay reported them.
  std::uint64_t dropped_samples = 0;
  // An end of stream asked while the link was down: written after the next replay.
  bool end_of_stream_pending = false;
  // Frames the sender has taken and is writing now.
  std::size_t in_flight = 0;

 private:
  std::uint64_t held_samples_ = 0;
};

// Empties the take buffer and returns, in its order, the frames still to send: every frame that
// is not an audio frame, and every audio frame not fully covered by `acked` (a frame partly
// acknowledged is kept whole). With no acknowledgement known, every frame is kept. Takes no lock:
// the caller holds the take buffer's.
std::vector<AudioFrame> unacked_audio_frames(TakeBuffer& take_buffer, std::optional<std::uint64_t> acked);

}  // namespace tevra::types
