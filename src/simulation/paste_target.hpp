#pragma once
// What the foreground window is, before dictated text goes into it: a dialog box, one of this
// program's windows, a developer tool or a part of the Windows shell that must never receive
// dictation, or a window whose focused control takes text. Every unreadable value gives the safe
// answer (no dialog, not writable, an empty text); nothing here reports an error.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "simulation/insertion.hpp"

namespace tevra::simulation {

// The class names of Word's windows: its frame, the document and its panes.
inline constexpr std::string_view kWordFrameClass = "OpusApp";
inline constexpr std::string_view kWordDocumentClass = "_WwG";
inline constexpr std::string_view kWordPaneClass = "_WwF";

struct ForegroundWindowInfo {
  std::string class_name;
  std::string title;  // its first 80 characters
  std::string exe;    // the file name of the owning process's image
  std::int64_t hwnd = 0;
  bool is_dialog = false;  // another application's dialog box
};

// The buffers the window texts are read into, in UTF-16 units (the terminating zero included).
inline constexpr std::size_t kClassNameUnits = 256;
inline constexpr std::size_t kTitleUnits = 512;
inline constexpr std::size_t kTitleChars = 80;
inline constexpr std::size_t kImagePathUnits = 512;

ForegroundWindowInfo describe_foreground_window(const InsertionContext& cx);
bool is_dialog_class(std::string_view class_name);
std::string process_image_name(const InsertionContext& cx, platform::desktop::ProcessId pid);
// "" (this dialog was described last), ", motif="<aucun texte lisible>"" or ", motif="{texts}"".
std::string dialog_motif_suffix(const InsertionContext& cx, const ForegroundWindowInfo& info);
bool is_never_dictation_target(std::string_view exe);
bool is_shell_window_class(std::string_view class_name);
bool is_known_editor_class(std::string_view class_name);
bool is_input_writeable(const InsertionContext& cx);
bool has_paste_target(const InsertionContext& cx);
bool is_own_window_foreground(const InsertionContext& cx);

// Trimmed, blanks and repeats dropped, joined with " | ", cut to 400 characters.
std::string join_distinct_texts(std::span<const std::string> texts);

// The class name and the title of a window as the system's fixed buffers give them.
std::string window_class_of(const InsertionContext& cx, platform::desktop::WindowHandle window);
std::string window_title_of(const InsertionContext& cx, platform::desktop::WindowHandle window, std::size_t units);
// The first `units - 1` UTF-16 units of `text`, never cutting a character in two.
std::string clip_to_utf16_units(std::string_view text, std::size_t units);

}  // namespace tevra::simulation
