// The conversion to PDF with stand-in converters (scripts in place of LibreOffice, the spooler
// model's Word) for the choice of PDF, the deadlines and the messages. The real LibreOffice's
// cases are in libreoffice_conversion_test.cpp.
#include "platform/spooler/control.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <future>

#include "files/local_files.hpp"
#include "tests/files/conversion_fixture.hpp"
#include "tests/files/reply_message.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::files {
namespace {

using namespace std::chrono_literals;
using platform::spooler::WordBehaviour;
namespace fs = std::filesystem;

// A program standing in for LibreOffice: a shell script with `body`, which finds the output folder
// in "$out" and the document in "$doc".
fs::path fake_soffice(const fs::path& dir, std::string_view body) {
  const fs::path script = dir / "fake-soffice.sh";
  write_bytes(script, std::string("#!/bin/sh\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in --outdir) out=\"$2\"; shift;; *) doc=\"$1\";; esac\n  shift\ndone\n") +
                    std::string(body) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(PdfName, IsTheTrimmedStemOrDocument) {
  const std::pair<const char*, const char*> cases[] = {
      {"lettre", "lettre.pdf"},       {"Rapport  .docx", "Rapport.pdf"}, {".docx", ".docx.pdf"},
      {"   .docx", "document.pdf"},   {"a.b.odt", "a.b.pdf"},            {"/x/y/note.txt", "note.pdf"},
  };
  for (const auto& [name, pdf] : cases) EXPECT_EQ(expected_pdf_name(name), pdf) << name;
}

TEST_F(Conversion, EachConversionWorksInAFolderOfItsOwnThatStays) {
  soffice.emplace("TEVRA_SOFFICE", path_to_utf8(fake_soffice(dir.path(), R"(/bin/cp "$doc" "$out/lettre.pdf")")));
  const fs::path doc = source("lettre", "%PDF-fake");
  auto one = convert(doc);
  auto two = convert(doc);
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(*one, path_to_utf8(pseudo / "conversion" / "lettre.pdf"));
  EXPECT_EQ(*two, path_to_utf8(pseudo / "conversion-1" / "lettre.pdf"));
  EXPECT_EQ(testing::read_file(*two), "%PDF-fake");
}

TEST_F(Conversion, APdfUnderAnotherNameIsFoundByTheSmallestName) {
  soffice.emplace("TEVRA_SOFFICE", path_to_utf8(fake_soffice(dir.path(), R"(/usr/bin/touch "$out/b.pdf" "$out/Z.PDF" "$out/a.pdfx")")));
  auto pdf = convert(source("lettre.docx"));
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(fs::path(*pdf).filename(), "Z.PDF");
}

TEST_F(Conversion, WithoutAnyConverterTheNotFoundMessageComesAtOnce) {
  ScopedEnv path("PATH", path_to_utf8(empty_path));
  for (const std::optional<std::string>& chosen : {std::optional<std::string>{}, std::optional<std::string>{"  "},
                                                   std::optional<std::string>{path_to_utf8(dir.path() / "absent")}}) {
    ScopedEnv variable("TEVRA_SOFFICE", chosen);
    EXPECT_EQ(reply_message(convert(source("lettre.docx")).error()), kNotFoundMessage);
  }
  // A PowerShell without Word fails quickly too.
  install_powershell();
  EXPECT_EQ(reply_message(convert(source("lettre.docx")).error()), kNotFoundMessage);
  EXPECT_EQ(spooler.calls().size(), 1u);
}

TEST_F(Conversion, ALibreOfficeThatRanAndMadeNoPdfGivesTheConversionFailureWithItsReason) {
  ScopedEnv path("PATH", path_to_utf8(empty_path));
  const auto failed = [](std::string_view reason) {
    return fmt::vformat(kConversionFailedMessage, fmt::make_format_args(reason));
  };
  struct Case {
    std::string_view body;
    std::string_view reason;
  };
  const Case cases[] = {
      // As LibreOffice does with a damaged document: a warning on every run, the error, exit code 0.
      {"echo 'Warning: failed to launch javaldx - java may not function correctly' >&2\n"
       "echo 'Error: source file could not be loaded'",
       "LibreOffice : Error: source file could not be loaded"},
      {"echo 'profil verrouillé' >&2; exit 3", "LibreOffice : profil verrouillé"},
      {"exit 0", "LibreOffice : aucun PDF produit"},
      {"echo 'Warning: only a warning'; exit 1", "LibreOffice : arrêt sur une erreur"},
  };
  for (const Case& c : cases) {
    soffice.emplace("TEVRA_SOFFICE", path_to_utf8(fake_soffice(dir.path(), c.body)));
    EXPECT_EQ(reply_message(convert(source("abîmé.docx")).error()), failed(c.reason)) << c.body;
  }
  // With Word there and failing as well, LibreOffice's reason stays.
  install_powershell();
  EXPECT_EQ(reply_message(convert(source("abîmé.docx")).error()), failed("LibreOffice : arrêt sur une erreur"));
  EXPECT_FALSE(fs::exists(pseudo / "conversion" / "libreoffice-output.txt"));
}

TEST_F(Conversion, WordConvertsWhenLibreOfficeIsMissingThroughItsScript) {
  ScopedEnv path("PATH", path_to_utf8(empty_path));
  install_powershell();
  spooler.set_word(WordBehaviour::converts);
  auto pdf = convert(source("Rapport  .docx"));
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(*pdf, path_to_utf8(pseudo / "conversion" / "Rapport.pdf"));
  const auto calls = spooler.calls();
  ASSERT_EQ(calls.size(), 1u);
  const fs::path script = pseudo / "conversion" / "word-to-pdf.ps1";
  const std::vector<std::string> expected{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                                          path_to_utf8(script), "-Source", path_to_utf8(pseudo / "conversion" / "Rapport  .docx"),
                                          "-Target", *pdf};
  EXPECT_EQ(calls[0].args, expected);
  const std::string text = testing::read_file(script);
  EXPECT_EQ(text, word_script());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST_F(Conversion, AConverterThatNeverEndsIsKilledAtItsDeadlineAndTheDeadlineMessageWins) {
  ScopedEnv path("PATH", path_to_utf8(empty_path));
  soffice.emplace("TEVRA_SOFFICE", path_to_utf8(fake_soffice(dir.path(), "exec /bin/sleep 1000")));
  install_powershell();
  struct Case {
    WordBehaviour word;
    std::chrono::seconds ends;  // LibreOffice's 60 s, and Word's own 60 s when it hangs too
  };
  for (const Case c : {Case{WordBehaviour::absent, kConverterTimeLimit}, Case{WordBehaviour::never_ends, 2 * kConverterTimeLimit}}) {
    spooler.set_word(c.word);
    const auto start = clock.now();
    auto pending = std::async(std::launch::async, [&] { return convert_on_manual_clock(source("lettre.docx")); });
    ASSERT_TRUE(clock.wait_for_blocked_threads(1));
    // Second by second: the converters see the time at their polls, every 150 ms. The clock
    // moves only while a converter waits on it, so a kill under way (on a busy machine) does not
    // see the time run on.
    while (pending.wait_for(2ms) != std::future_status::ready && clock.now() - start < 10 * kConverterTimeLimit)
      if (clock.blocked_threads() > 0) clock.advance(1s);
    const auto ended = clock.now() - start;
    EXPECT_GE(ended, c.ends);
    EXPECT_LT(ended, c.ends + 10s);  // the test moves the clock on while a kill is under way
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reply_message(pending.get().error()), kDeadlineMessage);
  }
}

TEST_F(Conversion, ASourceThatIsMissingAFolderOrTooLargeIsRefused) {
  const fs::path missing = dir.path() / "absent.docx";
  EXPECT_EQ(reply_message(convert(missing).error()),
            "Lecture du document impossible (" + path_to_utf8(missing) + "): No such file or directory (os error 2)");
  EXPECT_EQ(reply_message(convert(dir.path()).error()), "Ce chemin n'est pas un fichier : " + path_to_utf8(dir.path()));
  const fs::path big = source("gros.docx");
  fs::resize_file(big, kDocumentSizeLimit + 1);
  EXPECT_EQ(reply_message(convert(big).error()), "Document trop volumineux (50 Mo, maximum 50 Mo).");
  EXPECT_FALSE(fs::exists(pseudo / "conversion"));
}

TEST_F(Conversion, AChildsExitCodeDecidesAndOneThatCannotStartIsAFailure) {
  const auto run = [&](std::string program) {
    const ChildStarter start = [program] { return platform::system::start_child({program, {}}); };
    return run_with_deadline(start, real_clock.now() + 1h, real_clock);
  };
  EXPECT_EQ(run("true"), Result<bool>(true));
  EXPECT_EQ(run("false"), Result<bool>(false));
  EXPECT_EQ(run(path_to_utf8(dir.path() / "absent")), Result<bool>(std::unexpected("No such file or directory")));
}

}  // namespace
}  // namespace tevra::files
