#pragma once
// Formatted text into the foreground application: the fragment goes on the clipboard in the
// "HTML Format" record with a plain-text version beside it, in one clipboard session, and is
// pasted with the short Control+V; Word is then asked to select the first placeholder.
#include <string>
#include <string_view>

#include "simulation/insertion.hpp"

namespace tevra::simulation {

// Length of the record's header, prefix and suffix (bytes); the record is the fragment with
// these around it and a terminating zero byte.
inline constexpr std::size_t kHtmlHeaderBytes = 105;
inline constexpr std::size_t kHtmlFragmentStart = 178;
inline constexpr std::size_t kHtmlSuffixBytes = 36;
inline constexpr int kHtmlOpenAttempts = 20;

// The whole "HTML Format" record of a fragment, terminating zero byte included; its header's
// offsets count bytes of the UTF-8 text.
std::string html_clipboard_record(std::string_view fragment);
// The characters outside tags ("<" to ">"), entities left as they are.
std::string html_plain_text(std::string_view fragment);

void copy_paste_html(const InsertionContext& cx, std::string_view html);

}  // namespace tevra::simulation
