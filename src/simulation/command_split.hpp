#pragma once
// Cuts a final transcript chunk that mixes dictation and a command: a formatting or capitals
// command at its head, a line break or the first words of a command at its tail. The dictated
// parts returned are pieces of the chunk exactly as received (case, accents, punctuation).
// Pure functions, safe on any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevra::simulation {

struct LeadingCommand {
  std::string_view command_id;  // a formatting command of the phrase table
  std::string rest;             // the chunk after the command, trimmed at its start
  bool operator==(const LeadingCommand&) const = default;
};

struct TrailingLineBreak {
  std::string dictated;         // the chunk before the line-break phrase, its spaces kept
  std::string_view command_id;  // always "new_line"
  bool operator==(const TrailingLineBreak&) const = default;
};

struct TrailingCommandStart {
  std::string dictated;       // the chunk before the command start, its spaces kept
  std::string command_start;  // the unfinished command, as received
  bool operator==(const TrailingCommandStart&) const = default;
};

// Byte offsets at which the last `n` words of `text` begin, the last word first.
std::vector<std::size_t> word_starts_from_end(std::string_view text, std::size_t n);

// "en gras bonjour" gives ("format_bold", "bonjour"); none without text after the command, or
// when the chunk ends a sentence (a finished sentence opening with the phrase is dictation).
std::optional<LeadingCommand> split_leading_command(std::string_view chunk);
// "tout en majuscules insuffisance rénale" gives "insuffisance rénale", to write in capitals;
// none when the chunk ends a sentence.
std::optional<std::string> split_caps_all_suffix(std::string_view chunk);
// "Bonjour à la ligne" gives ("Bonjour ", "new_line"); none for the line break alone, and none
// for a sentence ending with the phrase ("Reprendre à la ligne suivante.") unless what precedes
// the phrase ends a sentence itself ("Bonjour. À la ligne.").
std::optional<TrailingLineBreak> split_new_line_suffix(std::string_view chunk);
// "il faut aller à la" gives ("il faut aller ", "à la"); none when nothing precedes it or the
// chunk ends a sentence.
std::optional<TrailingCommandStart> split_trailing_command_start(std::string_view chunk);

}  // namespace tevra::simulation
