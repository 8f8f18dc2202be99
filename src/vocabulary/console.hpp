#pragma once
// Trace and failure lines on the process's standard streams. Where the streams lead when the
// program runs without a console is the platform's matter; the outcome is not checked.
#include <cstdio>
#include <string>
#include <string_view>

namespace tevra::vocabulary {

// One write for the line and its break: two calls let another thread's line land between them.
inline void write_console_line(std::FILE* stream, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

inline void print_stdout_line(std::string_view line) { write_console_line(stdout, line); }
inline void print_stderr_line(std::string_view line) { write_console_line(stderr, line); }

}  // namespace tevra::vocabulary
