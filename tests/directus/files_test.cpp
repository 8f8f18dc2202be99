// Upload and download of files against a loopback fake back end.
#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "directus/crud_directus.hpp"
#include "tests/directus/directus_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "types/text_helpers.hpp"

namespace tevra::directus {
namespace {

namespace fs = std::filesystem;

// Runs uploads and downloads through the real client: a test scripts the fake server's reply,
// calls the command, then checks the result and the request the server recorded. Refusals made
// before sending are told from HTTP failures by a request count that stays at zero. Most errors
// are ErrorReply texts read with reply_message; token errors are compared as they stand, and they
// come before the checks on the path.
class Files : public DirectusTest {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir.path() / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before an upload can open it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  testing::TempDir dir;
};

TEST(MimeTypeForPath, FoldsAsciiCaseAndKnowsThreeExtensions) {
  // The argument is the extension without its dot. Nothing is trimmed, so " pdf" falls back to the
  // general type just like an unknown or empty extension.
  const std::pair<const char*, const char*> cases[] = {
      {"pdf", "application/pdf"},
      {"PDF", "application/pdf"},
      {"doc", "application/msword"},
      {"Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"wav", "application/octet-stream"},
      {"", "application/octet-stream"},
      {" pdf", "application/octet-stream"},
  };
  for (const auto& [extension, type] : cases) EXPECT_EQ(mime_type_for_path(extension), type) << extension;
}

TEST_F(Files, AnUploadIsOneFilePartWithTheNameAloneAndTheTypeOfItsLastExtension) {
  server.on("POST", "/files", ScriptedReply::json(200, R"({"data":{"id":"f1"}})"));
  struct Case {
    std::string name;
    std::string type;
  };
  // Only what follows the last dot counts: "note.docx.bak" is judged as "bak". ".pdf" is a bare
  // name without an extension and "fin." has an empty one, so both get the general type.
  const Case cases[] = {
      {"COMPTE-RENDU.PDF", "application/pdf"},
      {"lettre.old.doc", "application/msword"},
      {"note.docx.bak", "application/octet-stream"},
      {"take.wav", "application/octet-stream"},
      {".pdf", "application/octet-stream"},
      {"fin.", "application/octet-stream"},
      {"vide.pdf", "application/pdf"},
  };
  for (const auto& c : cases) {
    // The length of 10 keeps the zero byte after "%PDF", which would otherwise end the string at
    // four. The empty file must still be sent as a part with no content.
    const std::string content = c.name == "vide.pdf" ? std::string() : std::string("%PDF\0bytes", 10);
    auto result = run(upload_file_directus(handle(), write(c.name, content)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json::parse(R"({"data":{"id":"f1"}})"));

    const auto request = server.last_request();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-dx");
    const std::string content_type = request.header("Content-Type").value_or("");
    ASSERT_TRUE(content_type.starts_with("multipart/form-data; boundary=")) << content_type;
    // The boundary is not known beforehand, so it is taken from the header, after the first "=",
    // and used to rebuild the body.
    const std::string boundary = content_type.substr(content_type.find('=') + 1);
    // Comparing the whole body byte for byte proves that there is a single part and that the
    // temporary folder's path is not sent with the name.
    const std::string expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + c.name +
                                 "\"\r\nContent-Type: " + c.type + "\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(request.body, expected) << c.name;
    EXPECT_EQ(request.query, "");
  }
}

TEST_F(Files, PathsWithoutAFileNameAreRefusedButOnlyAfterTheTokens) {
  // These are empty, end in a root, a drive or a dot segment, or hold a byte that is not UTF-8. In
  // the message that byte is replaced, because the ErrorReply is JSON text and must stay valid
  // UTF-8.
  for (const std::string& path : std::vector<std::string>{"", "/", "dossier/..", "C:\\", "C:", "./.", "bad\xff.pdf"}) {
    auto result = run(upload_file_directus(handle(), path));
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(reply_message(result.error()), "Chemin de fichier invalide : " + tevra::replace_invalid_utf8(path)) << path;
  }
  EXPECT_EQ(server.request_count(), 0u);
  // With the tokens gone, the same bad path gives the token error, which shows that the tokens are
  // checked first.
  ASSERT_TRUE(auth::erase_tokens(handle()));
  EXPECT_EQ(run(upload_file_directus(handle(), "dossier/..")).error(), auth::kTokenMissing);
}

TEST_F(Files, AFileThatCannotBeReadIsRefusedBeforeAnyRequest) {
  // A missing file and a folder fail in the same way, with the path in the message.
  for (const std::string& path : {(dir.path() / "absent.pdf").string(), dir.path().string()}) {
    auto result = run(upload_file_directus(handle(), path));
    ASSERT_FALSE(result) << path;
    const std::string message = reply_message(result.error());
    EXPECT_TRUE(message.starts_with("Lecture du fichier impossible (" + path + "): ")) << message;
    // The prefix alone would also match a message without a reason, so some text must follow it.
    EXPECT_GT(message.size(), ("Lecture du fichier impossible (" + path + "): ").size());
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// A FIFO nobody writes to would hold the reading thread for good, a device such as /dev/zero
// would be read until memory runs out: only regular files are read.
#ifndef _WIN32
TEST_F(Files, AnUploadOfASpecialFileIsRefusedWithoutWaitingOrReadingWithoutEnd) {
  const fs::path fifo = dir.path() / "prise.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    auto result = run(upload_file_directus(handle(), path));
    ASSERT_FALSE(result) << path;
    // The wording comes from the standard library, so the test does not depend on the platform's
    // phrase; the number 22 is EINVAL on Linux and macOS.
    EXPECT_EQ(reply_message(result.error()), "Lecture du fichier impossible (" + path + "): " +
                                                 std::make_error_code(std::errc::invalid_argument).message() +
                                                 " (os error 22)");
  }
  EXPECT_EQ(server.request_count(), 0u);
}
#endif

// The most memory this process has held so far, in bytes (not measured on Windows: 0).
std::uint64_t peak_resident_bytes() {
#ifdef _WIN32
  // Two zero readings differ by zero, so the memory check below passes on Windows without
  // measuring.
  return 0;
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kibibytes, hence the factor.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
#endif
}

// A file over the limit is refused from its stated size: reading it first would hold half a
// gigabyte in memory only to refuse it. The file is sparse, so it costs no disk either.
TEST_F(Files, AFileOverTheStoredLimitIsRefusedWithoutBeingRead) {
  const std::string path = write("enregistrement.wav", "");
  // One byte past the limit: 536870913 bytes.
  fs::resize_file(path, kStoredFileLimit + 1);
  // The peak never falls while the process runs, so the later subtraction cannot wrap below zero.
  const std::uint64_t peak_before = peak_resident_bytes();
  auto result = run(upload_file_directus(handle(), path));
  ASSERT_FALSE(result);
  EXPECT_EQ(reply_message(result.error()),
            "Lecture du fichier impossible (" + path + "): fichier trop volumineux (plus de 536870912 octets)");
  // An eighth of the limit is 67108864 bytes: room for ordinary allocations, but far less than
  // holding the file would take.
  EXPECT_LT(peak_resident_bytes() - peak_before, kStoredFileLimit / 8);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Files, UploadFailuresAfterSending) {
  const std::string file = write("a.pdf", "x");
  // The server's body is passed on whole, line breaks included, after the status and its standard
  // phrase.
  server.on("POST", "/files", ScriptedReply::text(413, "<html>\n<h1>Too big</h1>\n</html>\n", "text/html"));
  EXPECT_EQ(reply_message(run(upload_file_directus(handle(), file)).error()),
            "Error Directus (413 Payload Too Large): <html>\n<h1>Too big</h1>\n</html>\n");
  // 599 has no standard phrase, so a placeholder fills its place, and an empty body leaves nothing
  // after the colon.
  server.on("POST", "/files", ScriptedReply::text(599, ""));
  EXPECT_EQ(reply_message(run(upload_file_directus(handle(), file)).error()), "Error Directus (599 <unknown status code>): ");
  // A success status is not enough: an upload must be answered with JSON, so even 204 is a failure
  // here.
  for (int status : {204, 200}) {
    server.on("POST", "/files", ScriptedReply::text(status, ""));
    EXPECT_TRUE(reply_message(run(upload_file_directus(handle(), file)).error()).starts_with("Missing data : ")) << status;
  }
  // The reply is handed over as parsed, with no demand for a "data" member.
  server.on("POST", "/files", ScriptedReply::json(201, R"({"id":"no-data-member"})"));
  EXPECT_EQ(*run(upload_file_directus(handle(), file)), Json::parse(R"({"id":"no-data-member"})"));

  // This overrides the fixture's address until the test ends, so it has to follow the cases that
  // need the fake server.
  ScopedServiceBase nobody(Service::directus, kNobodyListens);
  EXPECT_TRUE(reply_message(run(upload_file_directus(handle(), file)).error()).starts_with("Error requete _upload_file_directus_ : "));
}

TEST_F(Files, ADownloadGivesTheBodyBytesExactly) {
  // The explicit length is needed because the first byte is zero and would otherwise give an empty
  // string.
  const std::string bytes("\x00\x01\xff\xfe PDF \r\n", 10);
  server.on("GET", "/assets/f-1", ScriptedReply::text(200, bytes, "application/pdf"));
  server.on("GET", "/assets/empty", ScriptedReply::text(200, ""));
  auto result = run(download_file_directus(handle(), "f-1"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(std::string(result->begin(), result->end()), bytes);
  const auto request = server.last_request();
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-dx");
  EXPECT_EQ(request.query, "");

  // An empty file is a valid download, unlike an empty reply to an upload.
  auto empty = run(download_file_directus(handle(), "empty"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST_F(Files, TheFileIdStaysOnePathSegment) {
  // The wildcard answers whatever path arrives, so a badly escaped id shows up in the recorded
  // target instead of as a 404.
  server.on("GET", "*", ScriptedReply::text(200, "x"));
  // Slashes and question marks are escaped so that an id cannot reach another path or add a query.
  // An id made only of dots has them escaped too, since "." and ".." have a meaning as segments;
  // in "..%2Fitems" they can stay. "é" is two bytes in UTF-8, hence %C3%A9.
  const std::pair<const char*, const char*> cases[] = {
      {"../items/Consultations?x=1", "/assets/..%2Fitems%2FConsultations%3Fx%3D1"},
      {"..", "/assets/%2E%2E"},
      {".", "/assets/%2E"},
      {"a b#é", "/assets/a%20b%23%C3%A9"},
  };
  for (const auto& [id, target] : cases) {
    ASSERT_TRUE(run(download_file_directus(handle(), id))) << id;
    EXPECT_EQ(server.last_request().target, target) << id;
  }
}

TEST_F(Files, DownloadFailures) {
  server.on("GET", "/assets/gone", ScriptedReply::text(404, "{\"errors\":[{\"message\":\"Not found\"}]}"));
  server.on("GET", "/assets/none", ScriptedReply::text(403, ""));
  ScriptedReply cut = ScriptedReply::text(200, "part");
  // Four bytes arrive out of fourteen announced. The download must fail rather than return the
  // part it received.
  cut.missing_bytes = 10;
  server.on("GET", "/assets/cut", cut);

  EXPECT_EQ(reply_message(run(download_file_directus(handle(), "gone")).error()),
            R"(Error Directus (404 Not Found): {"errors":[{"message":"Not found"}]})");
  EXPECT_EQ(reply_message(run(download_file_directus(handle(), "none")).error()), "Error Directus (403 Forbidden): ");
  // A body that breaks off has its own message with the file id, distinct from the one for a
  // request that got no reply.
  const std::string message = reply_message(run(download_file_directus(handle(), "cut")).error());
  EXPECT_TRUE(message.starts_with("Lecture du fichier cut impossible : ")) << message;
  // A file is allowed far more than a JSON reply, but not without bound; a body announced past
  // the limit is refused before any of it is read.
  ScriptedReply huge;
  // Downloads share the stored-file limit with uploads; this is one byte past it.
  huge.generated_bytes = kStoredFileLimit + 1;
  server.on("GET", "/assets/huge", huge);
  EXPECT_EQ(reply_message(run(download_file_directus(handle(), "huge")).error()),
            "Lecture du fichier huge impossible : error reading response body for url (" + server.base_url() +
                "/assets/huge): réponse trop volumineuse (plus de 536870912 octets)");

  ScopedServiceBase nobody(Service::directus, kNobodyListens);
  EXPECT_TRUE(reply_message(run(download_file_directus(handle(), "x")).error()).starts_with("Error requete _download_file_directus_ : "));
  // The address is still unreachable here, so getting the token error shows that the tokens are
  // checked before connecting.
  ASSERT_TRUE(auth::erase_tokens(handle()));
  EXPECT_EQ(run(download_file_directus(handle(), "x")).error(), auth::kTokenMissing);
}

}  // namespace
}  // namespace tevra::directus
