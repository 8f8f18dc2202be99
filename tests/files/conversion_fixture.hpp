#pragma once
// The conversion tests' fixture: a temporary folder with the pseudonymisation folder and the
// documents, the spooler model's Word, and no converter chosen through the environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "files/pdf_conversion.hpp"
#include "platform/spooler/control.hpp"
#include "runtime/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::files {

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class Conversion : public ::testing::Test {
 protected:
  using Path = std::filesystem::path;
  using ScopedEnv = tevra::testing::ScopedEnv;

  tevra::testing::TempDir dir;
  Path pseudo = dir.path() / "tevra-pseudonymisation";
  Path empty_path = dir.path() / "empty-path";
  platform::spooler::SpoolerModel spooler;
  runtime::ManualClock clock;
  runtime::RealClock real_clock;
  std::optional<ScopedEnv> soffice;
  std::optional<ScopedEnv> system_root;

  void SetUp() override {
    std::filesystem::create_directories(empty_path);
    soffice.emplace("TEVRA_SOFFICE", std::nullopt);
    system_root.emplace("SystemRoot", std::nullopt);
  }

  Path source(std::string_view name, std::string_view bytes = "texte") {
    const Path file = dir.path() / "docs" / std::string(name);
    std::filesystem::create_directories(file.parent_path());
    write_bytes(file, bytes);
    return file;
  }

  // On the real clock: a converter that runs a moment is polled in real time. The deadline tests
  // use `convert_on_manual_clock`.
  Result<std::string> convert(const Path& file) {
    return convert_to_pdf(path_to_utf8(file), {real_clock, spooler, pseudo, 1700000000123});
  }
  Result<std::string> convert_on_manual_clock(const Path& file) {
    return convert_to_pdf(path_to_utf8(file), {clock, spooler, pseudo, 1700000000123});
  }

  // A Windows folder with its PowerShell, as the Word road looks for it.
  void install_powershell() {
    const Path program = dir.path() / "Windows" / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    std::filesystem::create_directories(program.parent_path());
    write_bytes(program, "");
    system_root.emplace("SystemRoot", path_to_utf8(dir.path() / "Windows"));
  }
};

}  // namespace tevra::files
