/*
 * Delivers one chunk of dictated text by one of three routes: an HTML event, a paste into the
 * application in front, or an append to the shared accumulated text, whose whole new value is then
 * emitted. Markup is tested first and ends the delivery there; otherwise the window in front
 * decides between pasting and appending. The append cleans the spaces around line breaks, then
 * joins the chunk while the text's lock is held. Markup also stamps the route's last command time,
 * which a later plain text clears once the window has elapsed.
 */
#include "transcription/delivery.hpp"
#include "vocabulary/debug_text.hpp"

#include <fmt/core.h>

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/task.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "simulation/insertion.hpp"
#include "simulation/text_insertion.hpp"
#include "transcription/voice_choices.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transcription {
namespace {

// Lower case, since they are searched in a lower-cased copy. A marker without its ">" also matches
// a tag with attributes, as "<p" does in "<p class=...>".
constexpr std::array<std::string_view, 14> kHtmlMarkers = {"<p",  "<strong", "<b>", "<i>", "<u>", "<br", "<table",
                                                           "<div", "<span",  "</",  "<h",  "<li", "<ul", "<ol"};

bool has_html_like_tags(std::string_view working) {
  const std::string lowered = types::to_lower_full(working);
  for (const auto marker : kHtmlMarkers)
    if (lowered.find(marker) != std::string::npos) return true;
  return false;
}

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

}  // namespace

bool looks_like_html(std::string_view working) {
  // The emptiness test comes first because front() on an empty view is undefined. "<section>"
  // holds no marker and is accepted through this pair of tests; "a > b" is not.
  const bool starts_with_lt = !working.empty() && working.front() == '<';
  const bool contains_gt = working.find('>') != std::string_view::npos;
  return has_html_like_tags(working) || (starts_with_lt && contains_gt);
}

// Handles each run of spaces as a whole: "un  \n  deux" becomes "un\ndeux", while a run inside a
// line keeps its length. Spaces at the very end of the chunk stay, as no break follows them.
std::string trim_spaces_at_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool line_start = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      std::size_t end = i;
      while (end < text.size() && text[end] == ' ') ++end;
      const bool before_break = end < text.size() && is_line_break(text[end]);
      if (!line_start && !before_break) out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    out += text[i];
    // Only '\n' opens a line, so in a "\r\n" pair the start is set by the second character.
    line_start = text[i] == '\n';
    ++i;
  }
  return out;
}

// Joins by what the running text ends with: "Bonjour" and "le patient" get one space between them,
// whereas a space or line break already there, or a chunk starting with a space, adds none.
void append_to_running_text(std::string& running, std::string_view chunk) {
  const std::string t = trim_spaces_at_line_breaks(chunk);
  const bool was_empty = running.empty();
  if (!running.empty() && running.back() != ' ' && !is_line_break(running.back()) && !t.starts_with(' '))
    running += ' ';
  // Taken after the separator is added, because growing the string could leave this view dangling.
  // Trimming lets the sentence mark be found behind spaces or line breaks.
  const std::string_view before_blanks = types::trim_unicode_whitespace(running);
  const char last = before_blanks.empty() ? '\0' : before_blanks.back();
  // Tested before the line-break case, so a chunk after "Fin.\n" is still capitalized.
  if ((last == '.' || last == '!' || last == '?') && !t.empty()) {
    running += simulation::capitalize_first_letter(t);
  } else if (was_empty || (!running.empty() && is_line_break(running.back()))) {
    // For a chunk of spaces only, the search gives npos; the minimum turns it into the size, so
    // substr yields nothing instead of throwing.
    running += std::string_view(t).substr(std::min(t.find_first_not_of(' '), t.size()));
  } else {
    running += t;
  }
}

// The text, commands and state are held by value so that they survive the wait for the lock; the
// route is a reference and must outlive the task.
runtime::Task<void> deliver_final_text(RouteServices services, RouteState& route,
                                       std::shared_ptr<types::AppState> state,
                                       std::vector<types::VocalCommandAttributes> commands, ChunkTexts texts) {
  auto& effects = *services.effects;
  const std::string& working = texts.working;
  const bool tags = has_html_like_tags(working);
  const bool starts_with_lt = !working.empty() && working.front() == '<';
  const bool contains_gt = working.find('>') != std::string::npos;
  core::append_debug_log(core::single_log_line(fmt::format(
      "[HTML-DETECT] transcript len={} starts_with_lt={} contains_gt={} has_html_like_tags={} preview={}",
      working.size(), starts_with_lt, contains_gt, tags,
      vocabulary::debug_quoted(first_chars(working, kHtmlPreviewChars)))));
  if (tags || (starts_with_lt && contains_gt)) {
    vocabulary::print_stdout_line(fmt::format("[TEXT-INJECT] Transcript is HTML (len={})", working.size()));
    core::append_debug_log(fmt::format("[CMD-CONTENT-HTML-AUTO] auto-insert HTML len={}", working.size()));
    effects.emit("insert-html", Json(working));
    route.last_command_at = services.clock.now();
    co_return;
  }

  // A short text right after a command is dictation too ("Oui.", "RAS.", "Un."): the physician
  // said it, so it is delivered, never dropped as a leftover of the command.
  if (route.last_command_at && services.clock.now() - *route.last_command_at >= kResidualWindow)
    route.last_command_at.reset();

  vocabulary::print_stdout_line(fmt::format("[TEXT-INJECT] No command match for: '{}' (clean: '{}') → injecting as text",
                                      texts.lowered, texts.clean));
  const bool app_has_focus = effects.is_own_window_foreground();
  // Our own window in front rules out the paste without asking for a target.
  const bool external_target_ok = !app_has_focus && effects.has_paste_target();
  vocabulary::print_stdout_line(fmt::format("[DIAG-EMIT] transcript len={}, app_has_focus={}, external_target_ok={}",
                                      working.size(), app_has_focus, external_target_ok));
  // A frame already forwarded with an earlier part of its chunk comes empty.
  if (!texts.frame.empty()) effects.emit("ws-message", Json(texts.frame));

  if (external_target_ok) {
    effects.close_suggestions_popup(kPopupReasonOtherApp);
    // Pasted as it is: the paste on the target lane does its own capitals and joining.
    effects.paste_worker_thread(working);
  } else {
    effects.close_suggestions_popup(kPopupReasonOwnApp);
    std::string running;
    {
      auto text = co_await state->accumulated_text->lock();
      append_to_running_text(*text, working);
      // Copied under the lock and emitted after its release, so the event carries exactly the text
      // this append produced and does not prolong the lock.
      running = *text;
    }
    effects.emit("accumulated-text", Json(std::move(running)));
  }
  led_debug_command_match(services, working, std::move(commands));
}

}  // namespace tevra::transcription
