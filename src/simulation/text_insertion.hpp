#pragma once
// The entry points that insert plain text into the foreground application, and the rules that
// make successive dictated pieces read as one text.
#include <mutex>
#include <string>
#include <string_view>

#include "simulation/insertion.hpp"

namespace tevra::simulation {

// The paste-order lock, held: pastes of copy_paste_text and copy_paste_text_raw never overlap
// and are served in the order the lock gives.
std::unique_lock<std::mutex> acquire_paste_lock(const InsertionContext& cx);

// The exact text, pasted under the paste-order lock (suggestions, voice commands).
void copy_paste_text_raw(const InsertionContext& cx, std::string text);

}  // namespace tevra::simulation
