#pragma once
// Child processes: a program started with its arguments, asked without waiting whether it has
// ended, killed, and its exit code read. The build picks the implementation for the operating
// system (posix/ on Linux).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vocabulary/result.hpp"

namespace tevra::platform::system {

struct ChildCommand {
  // A path, or a bare name looked up through the program search (PATH).
  std::string program;
  std::vector<std::string> args;
  // When set, the child's standard output and error both go to this file (created, or emptied)
  // in place of the null device, so that what it says about a failure can be read afterwards.
  std::optional<std::filesystem::path> output;
  // When set (with `output`), standard error goes to this file instead, apart from the output.
  std::optional<std::filesystem::path> error_output;
  // Variables added to the environment the child inherits (replacing any of the same name): how
  // a child receives outside text as data, never as part of its command line.
  std::vector<std::pair<std::string, std::string>> environment;
};

// A started child. Dropping a child that is still running kills it and waits for it, so no
// process outlives its handle unnoticed and none is left unreaped.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Nothing while the child runs; its exit code once it has ended. A child ended by a signal
  // reports 128 plus the signal's number, as shells do. Fails with the system's description.
  virtual Result<std::optional<int>> try_wait() = 0;
  // Ends the child at once (without letting it clean up); a child that already ended is left.
  virtual Result<void> kill() = 0;
  // Blocks until the child has ended and gives its exit code.
  virtual Result<int> wait() = 0;
};

// Starts `command` with its standard input, output and error on the null device (output and
// error on `command.output` when set). Fails with the
// system's description of the error when the program cannot be started (not found, not
// executable).
Result<std::unique_ptr<ChildProcess>> start_child(const ChildCommand& command);

}  // namespace tevra::platform::system
