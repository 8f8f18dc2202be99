#pragma once
// Audio from the front end to the transcription socket: numbering and holding (the take buffer
// while a take runs before the socket is up, else the ring of audio_sender.hpp, which also makes
// the holds ready for the replay after each connection).
//
// A frame whose send completed is not safe yet: its bytes can sit in socket buffers when the
// link drops, and the service acknowledges only what it received. So every frame stays in the
// ring until an acknowledgement covers its last sample; the replay after a reconnection resends
// whatever the service has not acknowledged, to the same session or to the new one that a
// reconnection brings (offsets are one running count across sessions, so the frames keep
// theirs). The audio call never waits on the link: the connection's sender writes the ring.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/task_fwd.hpp"
#include "transcription/audio_sender.hpp"
#include "types/transcription_types.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

using AppHandle = platform::shell::AppHandle;

inline constexpr std::size_t kTakeBufferLimit = 1'500;

// The chunk arrives ten times a second: when `args` holds "audioData" as an array of integers
// that all fit 16 bits, reads them in place and empties the array (a flat array is cheaper to
// drop element by element than as a whole value). False, with `args` untouched, for anything
// else: the general argument reader then gives its failure texts.
bool take_samples_in_place(Json& args, std::vector<std::int16_t>& samples);

// Command bodies.
runtime::Task<Result<Json>> send_audio_chunk(AppHandle app, std::vector<std::int16_t> samples);
runtime::Task<Result<Json>> start_audio_buffering(AppHandle app);
runtime::Task<Result<Json>> stop_audio_capture(AppHandle app);

}  // namespace tevra::transcription
