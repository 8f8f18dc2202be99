// The conversion to PDF: two real LibreOffice conversions, then stand-in converters (scripts in
// place of LibreOffice, the spooler model's Word) for the choice of PDF, the deadlines and the
// messages.
#include "platform/spooler/control.hpp"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <fmt/format.h>
#include <future>

#include "files/local_files.hpp"
#include "files/pdf_conversion.hpp"
#include "runtime/manual_clock.hpp"
#include "tests/files/reply_message.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::spooler::SpoolerModel;
using platform::spooler::WordBehaviour;
using testing::ScopedEnv;
using testing::TempDir;

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A zip archive of the given members, the first one stored uncompressed (as OpenDocument asks of
// its "mimetype").
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  bool first = true;
  for (const auto& [name, data] : members) {
    if (first) {
      archive_write_zip_set_compression_store(a);
    } else {
      archive_write_zip_set_compression_deflate(a);
    }
    first = false;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(a, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

void write_docx(const fs::path& path, std::string_view text) {
  write_zip(path, {{"[Content_Types].xml",
                    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
                   {"_rels/.rels",
                    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
                   {"word/document.xml",
                    std::string(R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>)") +
                        std::string(text) + "</w:t></w:r></w:p></w:body></w:document>"}});
}

void write_odt(const fs::path& path, std::string_view text) {
  write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.text"},
                   {"META-INF/manifest.xml",
                    R"(<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>)"},
                   {"content.xml",
                    std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"><office:body><office:text><text:p>)") +
                        std::string(text) + "</text:p></office:text></office:body></office:document-content>"}});
}

// The text of a PDF as pdftotext reads it.
std::string pdf_text(const fs::path& pdf) {
  const fs::path out = pdf.parent_path() / (pdf.stem().native() + ".txt");
  auto child = platform::system::start_child({"pdftotext", {"-enc", "UTF-8", pdf.native(), out.native()}});
  if (!child) return "<pdftotext: " + child.error() + ">";
  auto code = (*child)->wait();
  if (!code || *code != 0) return "<pdftotext failed>";
  return testing::read_file(out);
}

// A program standing in for LibreOffice: a shell script with `body`, which finds the output folder
// in "$out" and the document in "$doc".
fs::path fake_soffice(const fs::path& dir, std::string_view body) {
  const fs::path script = dir / "fake-soffice.sh";
  write(script, std::string("#!/bin/sh\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in --outdir) out=\"$2\"; shift;; *) doc=\"$1\";; esac\n  shift\ndone\n") +
                    std::string(body) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

class Conversion : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path pseudo = dir.path() / "tevra-pseudonymisation";
  fs::path empty_path = dir.path() / "empty-path";
  SpoolerModel spooler;
  runtime::ManualClock clock;
  std::optional<ScopedEnv> soffice;
  std::optional<ScopedEnv> system_root;

  void SetUp() override {
    fs::create_directories(empty_path);
    soffice.emplace("TEVRA_SOFFICE", std::nullopt);
    system_root.emplace("SystemRoot", std::nullopt);
  }

  fs::path source(std::string_view name, std::string_view bytes = "texte") {
    const fs::path path = dir.path() / "docs" / std::string(name);
    fs::create_directories(path.parent_path());
    write(path, bytes);
    return path;
  }

  // On the real clock: a converter that runs a moment is polled in real time. The deadline tests
  // use `convert_on_manual_clock`.
  Result<std::string> convert(const fs::path& path) {
    return convert_to_pdf(path.native(), {real_clock, spooler, pseudo, 1700000000123});
  }
  Result<std::string> convert_on_manual_clock(const fs::path& path) {
    return convert_to_pdf(path.native(), {clock, spooler, pseudo, 1700000000123});
  }
  runtime::RealClock real_clock;

  // A Windows folder with its PowerShell, as the Word road looks for it.
  void install_powershell() {
    const fs::path program = dir.path() / "Windows" / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    fs::create_directories(program.parent_path());
    write(program, "");
    system_root.emplace("SystemRoot", (dir.path() / "Windows").native());
  }
};

TEST_F(Conversion, LibreOfficeTurnsADocxAndAnOdtIntoPdfsOfTheirTextAtTheSameTime) {
  const fs::path docx = dir.path() / "docs" / "Compte rendu.docx";
  const fs::path odt = dir.path() / "docs" / "ordonnance.odt";
  fs::create_directories(docx.parent_path());
  write_docx(docx, "Patiente vue en consultation le mardi");
  write_odt(odt, "Paracétamol trois fois par jour");
  // Two conversions at once, each with its own LibreOffice profile.
  const ConversionContext live{real_clock, spooler, pseudo, 1};
  auto first = std::async(std::launch::async, [&] { return convert_to_pdf(docx.native(), live); });
  auto second = std::async(std::launch::async, [&] { return convert_to_pdf(odt.native(), live); });
  auto docx_pdf = first.get();
  auto odt_pdf = second.get();
  ASSERT_TRUE(docx_pdf) << docx_pdf.error();
  ASSERT_TRUE(odt_pdf) << odt_pdf.error();
  EXPECT_EQ(fs::path(*docx_pdf).filename(), "Compte rendu.pdf");
  EXPECT_EQ(fs::path(*odt_pdf).filename(), "ordonnance.pdf");
  EXPECT_NE(fs::path(*docx_pdf).parent_path(), fs::path(*odt_pdf).parent_path());
  EXPECT_NE(pdf_text(*docx_pdf).find("Patiente vue en consultation le mardi"), std::string::npos) << pdf_text(*docx_pdf);
  EXPECT_NE(pdf_text(*odt_pdf).find("Paracétamol trois fois par jour"), std::string::npos) << pdf_text(*odt_pdf);
  // The copy stays beside the PDF; the private profile does not.
  EXPECT_TRUE(fs::exists(fs::path(*docx_pdf).parent_path() / "Compte rendu.docx"));
  EXPECT_FALSE(fs::exists(fs::path(*docx_pdf).parent_path() / ".libreoffice-profile"));
}

TEST_F(Conversion, ADamagedDocumentWithLibreOfficePresentSaysTheConversionFailedAndWhy) {
  const auto damaged = convert(source("abîmé.docx", std::string("PK\x03\x04 pas un document", 24)));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(reply_message(damaged.error()),
            fmt::vformat(kConversionFailedMessage,
                         fmt::make_format_args("LibreOffice : Error: source file could not be loaded")));
}

TEST(PdfName, IsTheTrimmedStemOrDocument) {
  const std::pair<const char*, const char*> cases[] = {
      {"lettre", "lettre.pdf"},       {"Rapport  .docx", "Rapport.pdf"}, {".docx", ".docx.pdf"},
      {"   .docx", "document.pdf"},   {"a.b.odt", "a.b.pdf"},            {"/x/y/note.txt", "note.pdf"},
  };
  for (const auto& [name, pdf] : cases) EXPECT_EQ(expected_pdf_name(name), pdf) << name;
}

TEST_F(Conversion, EachConversionWorksInAFolderOfItsOwnThatStays) {
  soffice.emplace("TEVRA_SOFFICE", fake_soffice(dir.path(), R"(/bin/cp "$doc" "$out/lettre.pdf")").native());
  const fs::path doc = source("lettre", "%PDF-fake");
  auto one = convert(doc);
  auto two = convert(doc);
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(*one, (pseudo / "conversion" / "lettre.pdf").native());
  EXPECT_EQ(*two, (pseudo / "conversion-1" / "lettre.pdf").native());
  EXPECT_EQ(testing::read_file(*two), "%PDF-fake");
}

TEST_F(Conversion, APdfUnderAnotherNameIsFoundByTheSmallestName) {
  soffice.emplace("TEVRA_SOFFICE", fake_soffice(dir.path(), R"(/usr/bin/touch "$out/b.pdf" "$out/Z.PDF" "$out/a.pdfx")").native());
  auto pdf = convert(source("lettre.docx"));
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(fs::path(*pdf).filename(), "Z.PDF");
}

TEST_F(Conversion, WithoutAnyConverterTheNotFoundMessageComesAtOnce) {
  ScopedEnv path("PATH", empty_path.native());
  for (const std::optional<std::string>& chosen : {std::optional<std::string>{}, std::optional<std::string>{"  "},
                                                   std::optional<std::string>{(dir.path() / "absent").native()}}) {
    ScopedEnv variable("TEVRA_SOFFICE", chosen);
    EXPECT_EQ(reply_message(convert(source("lettre.docx")).error()), kNotFoundMessage);
  }
  // A PowerShell without Word fails quickly too.
  install_powershell();
  EXPECT_EQ(reply_message(convert(source("lettre.docx")).error()), kNotFoundMessage);
  EXPECT_EQ(spooler.calls().size(), 1u);
}

TEST_F(Conversion, ALibreOfficeThatRanAndMadeNoPdfGivesTheConversionFailureWithItsReason) {
  ScopedEnv path("PATH", empty_path.native());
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
    soffice.emplace("TEVRA_SOFFICE", fake_soffice(dir.path(), c.body).native());
    EXPECT_EQ(reply_message(convert(source("abîmé.docx")).error()), failed(c.reason)) << c.body;
  }
  // With Word there and failing as well, LibreOffice's reason stays.
  install_powershell();
  EXPECT_EQ(reply_message(convert(source("abîmé.docx")).error()), failed("LibreOffice : arrêt sur une erreur"));
  EXPECT_FALSE(fs::exists(pseudo / "conversion" / "libreoffice-output.txt"));
}

TEST_F(Conversion, WordConvertsWhenLibreOfficeIsMissingThroughItsScript) {
  ScopedEnv path("PATH", empty_path.native());
  install_powershell();
  spooler.set_word(WordBehaviour::converts);
  auto pdf = convert(source("Rapport  .docx"));
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(*pdf, (pseudo / "conversion" / "Rapport.pdf").native());
  const auto calls = spooler.calls();
  ASSERT_EQ(calls.size(), 1u);
  const fs::path script = pseudo / "conversion" / "word-to-pdf.ps1";
  const std::vector<std::string> expected{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                                          script.native(), "-Source", (pseudo / "conversion" / "Rapport  .docx").native(),
                                          "-Target", *pdf};
  EXPECT_EQ(calls[0].args, expected);
  const std::string text = testing::read_file(script);
  EXPECT_EQ(text, word_script());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST_F(Conversion, AConverterThatNeverEndsIsKilledAtItsDeadlineAndTheDeadlineMessageWins) {
  ScopedEnv path("PATH", empty_path.native());
  soffice.emplace("TEVRA_SOFFICE", fake_soffice(dir.path(), "exec /bin/sleep 1000").native());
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
            "Lecture du document impossible (" + missing.native() + "): No such file or directory (os error 2)");
  EXPECT_EQ(reply_message(convert(dir.path()).error()), "Ce chemin n'est pas un fichier : " + dir.path().native());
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
  EXPECT_EQ(run((dir.path() / "absent").native()), Result<bool>(std::unexpected("No such file or directory")));
}

}  // namespace
}  // namespace tevra::files
