/*
 * Turns test state and recorded calls into lines of escaped text and back, so that separate
 * processes can share them through files. line_of and fields_of are inverses, and both file
 * formats rest on them. The state file is rewritten whole by write_state and parsed by read_state,
 * while the call file only grows through append_call and is read back in order by read_calls.
 */
#pragma once
// The printers, the jobs in error and the behaviours of the tests' PowerShell (standin/), kept
// in a file between its runs, and the calls it received, one a line. Fields are tab-separated,
// with backslash, tab, line feed and carriage return escaped.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/spooler/control.hpp"

namespace tevra::platform::spooler::testing {

struct StandInState {
  std::vector<PrinterRecord> printers;
  std::map<std::string, std::size_t> error_jobs;
  // Empty means no "fail" line is written.
  std::optional<PowerShellOutput> forced;
  bool hang = false;
  WordBehaviour word = WordBehaviour::absent;
};

inline std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Splits on raw tabs only, since escaped ones arrive as a backslash and a t. There is at least one
// field even for an empty line, so callers may read f[0] unchecked.
inline std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char n = line[++i];
      // Any other escaped character stands for itself, which turns a doubled backslash into one.
      fields.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

inline std::string line_of(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + escaped(fields[i]);
  return line + "\n";
}

// A file that cannot be opened gives the default state.
inline StandInState read_state(const std::filesystem::path& path) {
  StandInState state;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = fields_of(line);
    // The size checks guard the indexing: a line with another number of fields is skipped.
    if (f[0] == "printer" && f.size() == 4) state.printers.push_back({f[1], f[2], f[3]});
    if (f[0] == "error" && f.size() == 3) state.error_jobs[f[1]] = std::stoul(f[2]);
    if (f[0] == "fail" && f.size() == 4) state.forced = PowerShellOutput{std::stoi(f[1]), f[2], f[3]};
    if (f[0] == "hang") state.hang = true;
    if (f[0] == "word" && f.size() == 2)
      state.word = f[1] == "converts" ? WordBehaviour::converts
                   : f[1] == "never_ends" ? WordBehaviour::never_ends
                                          : WordBehaviour::absent;
  }
  return state;
}

inline void write_state(const std::filesystem::path& path, const StandInState& state) {
  // Binary mode keeps Windows from writing a carriage return before each line feed, which the
  // binary reader would leave in the last field.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& p : state.printers) out << line_of({"printer", p.name, p.driver, p.port});
  for (const auto& [name, count] : state.error_jobs) out << line_of({"error", name, std::to_string(count)});
  if (state.forced) out << line_of({"fail", std::to_string(state.forced->exit_code), state.forced->out, state.forced->err});
  if (state.hang) out << line_of({"hang"});
  const char* word = state.word == WordBehaviour::converts ? "converts" : state.word == WordBehaviour::never_ends ? "never_ends" : "absent";
  out << line_of({"word", word});
}

// A call: its arguments, then, after an empty field, the variables its script reads
// ($env:NAME) as name and value.
inline void append_call(const std::filesystem::path& path, const PowerShellCall& call) {
  std::vector<std::string> fields(call.args);
  fields.emplace_back();
  for (const auto& [name, value] : call.environment) {
    fields.push_back(name);
    fields.push_back(value);
  }
  // The temporary stream closes at the end of the statement, so the line is flushed before
  // returning.
  std::ofstream(path, std::ios::binary | std::ios::app) << line_of(fields);
}

inline std::vector<PowerShellCall> read_calls(const std::filesystem::path& path) {
  std::vector<PowerShellCall> calls;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = fields_of(line);
    PowerShellCall call;
    std::size_t i = 0;
    for (; i < f.size() && !f[i].empty(); ++i) call.args.push_back(f[i]);
    // Steps over the empty separator, then takes pairs by position, so a value may be empty. With
    // fields "-File", "x", "", "A", "1", the arguments stop at index 2 and the pair is read from 3
    // and 4.
    for (++i; i + 1 < f.size(); i += 2) call.environment.emplace_back(f[i], f[i + 1]);
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace tevra::platform::spooler::testing
