// PowerShell's and the spooler's contract, run against the model and, on Windows, the back end
// over powershell.exe with the tests' PowerShell: the program's own printer scripts, what they
// receive and how their answers, failures and hangs come back; the Word conversion; the port
// file a job is written into.
#include <gtest/gtest.h>

#include <fstream>

#include "print_inbox/print_inbox.hpp"
#include "runtime/clock.hpp"
#include "tests/platform/spooler/spooler_traits.hpp"
#include "tests/support/temp_dir.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::spooler::testing {
namespace {

namespace fs = std::filesystem;
using print_inbox::PrintInbox;

// What a killed child reports on every system.
constexpr int kKilledCode = 137;

template <class Traits>
class SpoolerContract : public ::testing::Test {
 protected:
  PrintInbox inbox(const std::string& port_name) {
    return PrintInbox{dir_.path() / path_from_utf8(port_name), dir_.path() / "queue", &traits_.spooler(), &runtime::real_clock()};
  }
  std::vector<std::string> command_args(const std::string& script) {
    return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script};
  }

  Traits traits_;
  tevra::testing::TempDir dir_;
};

#ifdef _WIN32
using Implementations = ::testing::Types<ModelTraits, Win32Traits>;
#else
using Implementations = ::testing::Types<ModelTraits>;
#endif
TYPED_TEST_SUITE(SpoolerContract, Implementations);

TYPED_TEST(SpoolerContract, APowerShellThatCannotStartIsAFailureNeverASilentSuccess) {
  this->traits_.set_powershell_available(false);
  const auto inbox = this->inbox("job.pdf");
  auto installed = print_inbox::install_virtual_printer(inbox);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("PowerShell injoignable : ")) << installed.error();
  EXPECT_FALSE(print_inbox::virtual_printer_installed(inbox));
}

// The install script receives the port as data through its environment (a quote, accents and a
// PowerShell expression in the path change nothing), its answers are read back, and the
// printer's jobs in error are purged.
TYPED_TEST(SpoolerContract, TheVirtualPrinterIsInstalledOnceWithItsPortAsData) {
  const auto inbox = this->inbox("Hélène's $(Remove-Item x) job.pdf");
  this->traits_.add_error_job(std::string(print_inbox::kPrinterName));
  EXPECT_FALSE(print_inbox::virtual_printer_installed(inbox));

  auto installed = print_inbox::install_virtual_printer(inbox);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "créée");
  const auto printer = this->traits_.printer(std::string(print_inbox::kPrinterName));
  ASSERT_TRUE(printer);
  EXPECT_EQ(printer->port, path_to_utf8(inbox.port_path));
  EXPECT_EQ(printer->driver, print_inbox::kDriverName);
  EXPECT_EQ(this->traits_.error_jobs(std::string(print_inbox::kPrinterName)), 0u);
  EXPECT_TRUE(print_inbox::virtual_printer_installed(inbox));
  auto again = print_inbox::install_virtual_printer(inbox);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "déjà présente");

  // What PowerShell received: the script whole, one argument, and the port beside it.
  bool found = false;
  for (const auto& call : this->traits_.calls()) {
    if (call.args != this->command_args(print_inbox::install_script())) continue;
    found = true;
    const std::pair<std::string, std::string> port{std::string(print_inbox::kPortVariable), path_to_utf8(inbox.port_path)};
    EXPECT_NE(std::find(call.environment.begin(), call.environment.end(), port), call.environment.end());
  }
  EXPECT_TRUE(found);
}

// A failed run's texts come back as it wrote them (accents included), its exit code decides.
TYPED_TEST(SpoolerContract, AFailedRunComesBackWithItsTexts) {
  const std::string refusal = "Accès refusé à l'imprimante « Tevra IA ».";
  this->traits_.fail_runs({5, "partiel", refusal});
  auto run = this->traits_.spooler().start_powershell_run(this->command_args("Get-Printer"));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ((*run)->wait().value_or(-1), 5);
  const PowerShellOutput output = (*run)->output();
  EXPECT_EQ(output.exit_code, 5);
  EXPECT_EQ(output.out, "partiel");
  EXPECT_EQ(output.err, refusal);
  const auto answer = print_inbox::run_powershell(this->traits_.spooler(), runtime::real_clock(), "Get-Printer", {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "partiel " + refusal);
}

TYPED_TEST(SpoolerContract, ARunThatNeverEndsRunsUntilKilled) {
  this->traits_.hang_runs();
  auto run = this->traits_.spooler().start_powershell_run(this->command_args("Get-Printer"));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ((*run)->try_wait().value_or(std::optional<int>(-1)), std::nullopt);
  ASSERT_TRUE((*run)->kill());
  EXPECT_EQ((*run)->wait().value_or(-1), kKilledCode);
}

// The Word conversion script, as each Word answers it.
TYPED_TEST(SpoolerContract, TheWordConversionEndsAsWordDoes) {
#ifdef _WIN32
  const fs::path program = fs::path(TEVRA_POWERSHELL_FOLDER) / "powershell.exe";
#else
  const fs::path program = this->dir_.path() / "powershell.exe";
  std::ofstream(program) << "";
#endif
  const fs::path source = this->dir_.path() / path_from_utf8("lettre été.docx");
  std::ofstream(source) << "document";
  struct Case {
    WordBehaviour word;
    std::optional<int> code;  // none: still running, then killed
    bool pdf;
  };
  for (const Case c : {Case{WordBehaviour::converts, 0, true}, Case{WordBehaviour::absent, 1, false},
                       Case{WordBehaviour::never_ends, std::nullopt, false}}) {
    SCOPED_TRACE(static_cast<int>(c.word));
    this->traits_.set_word(c.word);
    const fs::path target = this->dir_.path() / path_from_utf8("lettre été " + std::to_string(static_cast<int>(c.word)) + ".pdf");
    auto child = this->traits_.spooler().start_powershell(
        program, {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                  path_to_utf8(this->dir_.path() / "word-to-pdf.ps1"), "-Source", path_to_utf8(source), "-Target",
                  path_to_utf8(target)});
    ASSERT_TRUE(child) << child.error();
    if (c.code) {
      EXPECT_EQ((*child)->wait().value_or(-1), *c.code);
    } else {
      EXPECT_EQ((*child)->try_wait().value_or(std::optional<int>(-1)), std::nullopt);
      ASSERT_TRUE((*child)->kill());
      EXPECT_EQ((*child)->wait().value_or(-1), kKilledCode);
    }
    std::ifstream pdf(target, std::ios::binary);
    std::string head(5, '\0');
    EXPECT_EQ(pdf.read(head.data(), 5) && head == "%PDF-", c.pdf);
  }
}

// A port file is not taken while a job is written into it; once the job ends it is, and its
// taker can read, rename and shorten it while it holds it.
TYPED_TEST(SpoolerContract, APortFileIsTakenOnlyBetweenJobs) {
  const fs::path port = this->dir_.path() / "job.pdf";
  {
    auto job = this->traits_.begin_job(port);
    ASSERT_TRUE(job);
    ASSERT_TRUE(job->write("%PDF-1.4\n"));
    EXPECT_EQ(this->traits_.spooler().claim_port_file(port), nullptr);
  }
  auto claim = this->traits_.spooler().claim_port_file(port);
  ASSERT_NE(claim, nullptr);
  std::ifstream in(port, std::ios::binary);
  std::string head(5, '\0');
  EXPECT_TRUE(in.read(head.data(), 5) && head == "%PDF-");
  in.close();
  const fs::path taken = this->dir_.path() / "impression.pdf";
  std::error_code ec;
  fs::rename(port, taken, ec);
  EXPECT_FALSE(ec) << ec.message();
  fs::resize_file(taken, 4, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(fs::file_size(taken, ec), 4u);
}

}  // namespace
}  // namespace tevra::platform::spooler::testing
