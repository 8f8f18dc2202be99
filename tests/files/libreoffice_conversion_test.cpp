// The conversion to PDF by the real LibreOffice: what it makes of real documents, not how fast
// (the limits are tested with stand-ins in pdf_conversion_test.cpp). A program of its own, whose
// cases run with no other test beside them, and on a slowed clock: a LibreOffice that starts on
// a fresh profile of its own takes a few seconds on an idle machine, but on one loaded by other
// work it came near and past the 60 s conversion limit.
#include "files/pdf_conversion.hpp"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <fmt/format.h>
#include <future>

#include "runtime/clock.hpp"
#include "runtime/task.hpp"

#include "tests/files/conversion_fixture.hpp"
#include "tests/files/reply_message.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::files {
namespace {

namespace fs = std::filesystem;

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

// Real time slowed down kSlowdown times from its creation: the conversion limit taken on it
// gives LibreOffice four minutes, within the test run's limit of five. Sleeps and polls last
// kSlowdown times longer too.
class SlowedClock final : public runtime::Clock {
 public:
  static constexpr int kSlowdown = 4;

  steady_time now() const override { return origin_ + (real_.now() - origin_) / kSlowdown; }
  system_time system_now() const override { return real_.system_now(); }
  runtime::Task<void> sleep_until(steady_time deadline) override { return real_.sleep_until(real_instant(deadline)); }

 protected:
  bool wait_until(steady_time deadline, const runtime::CancelSignal* stop) override {
    if (stop != nullptr) return real_.block_until(real_instant(deadline), *stop);
    real_.block_until(real_instant(deadline));
    return false;
  }

 private:
  // The real instant at which the slowed time reaches `instant`.
  steady_time real_instant(steady_time instant) const {
    if (instant <= origin_) return instant;
    if (instant - origin_ > (steady_time::max() - origin_) / kSlowdown) return steady_time::max();
    return origin_ + (instant - origin_) * kSlowdown;
  }

  runtime::RealClock real_;
  steady_time origin_ = real_.now();
};

// The text of a PDF as pdftotext reads it.
std::string pdf_text(const fs::path& pdf) {
  const fs::path out = pdf.parent_path() / (path_to_utf8(pdf.stem()) + ".txt");
  auto child = platform::system::start_child({"pdftotext", {"-enc", "UTF-8", path_to_utf8(pdf), path_to_utf8(out)}});
  if (!child) return "<pdftotext: " + child.error() + ">";
  auto code = (*child)->wait();
  if (!code || *code != 0) return "<pdftotext failed>";
  return testing::read_file(out);
}

TEST_F(Conversion, LibreOfficeTurnsADocxAndAnOdtIntoPdfsOfTheirTextAtTheSameTime) {
  const fs::path docx = dir.path() / "docs" / "Compte rendu.docx";
  const fs::path odt = dir.path() / "docs" / "ordonnance.odt";
  fs::create_directories(docx.parent_path());
  write_docx(docx, "Patiente vue en consultation le mardi");
  write_odt(odt, "Paracétamol trois fois par jour");
  // Two conversions at once, each with its own LibreOffice profile.
  SlowedClock slowed;
  const ConversionContext live{slowed, spooler, pseudo, 1};
  auto first = std::async(std::launch::async, [&] { return convert_to_pdf(path_to_utf8(docx), live); });
  auto second = std::async(std::launch::async, [&] { return convert_to_pdf(path_to_utf8(odt), live); });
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
  SlowedClock slowed;
  const auto damaged =
      convert_to_pdf(path_to_utf8(source("abîmé.docx", std::string("PK\x03\x04 pas un document", 24))), {slowed, spooler, pseudo, 1});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(reply_message(damaged.error()),
            fmt::vformat(kConversionFailedMessage,
                         fmt::make_format_args("LibreOffice : Error: source file could not be loaded")));
}

}  // namespace
}  // namespace tevra::files
