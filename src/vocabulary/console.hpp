#pragma once
// Trace and failure lines on the process's standard streams. Where the streams lead when the
// program runs without a console is the platform's matter; the outcome is not checked.
#include <cstdio>
#include <string_view>

namespace tevra::core {

inline void write_console_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

inline void print_stdout_line(std::string_view line) { write_console_line(stdout, line); }
inline void print_stderr_line(std::string_view line) { write_console_line(stderr, line); }

}  // namespace tevra::core
