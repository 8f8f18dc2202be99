// The local file commands, the safe names and the per-user pseudonymisation folder, on real
// temporary folders.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files/local_files.hpp"
#include "platform/system/documents.hpp"
#include "tests/files/reply_message.hpp"
#include "tests/support/temp_dir.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Makes a file through the command under test, so a name that the command refuses cannot be made
// this way.
void touch(const fs::path& path, std::string_view bytes = "") {
  ASSERT_TRUE(write_text_file(path_to_utf8(path), bytes));
}

// Each test gets its own temporary folder. `pseudo` is not created here, so the first `store` has
// to make it along with its parent.
class LocalFiles : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path pseudo = dir.path() / "tmp" / "tevra-pseudonymisation";
  // The fixed time reaches the file name only when the numbered names have run out, so the other
  // tests see no trace of it.
  Result<std::string> store(std::string_view name, std::string_view data) {
    return write_temp_file_base64_in(pseudo, name, data, 1700000000123);
  }
};

// The content is written byte for byte, with no change to line ends, and a second write replaces
// the old content instead of adding to it.
TEST_F(LocalFiles, ATextFileIsWrittenWithItsFolderChainAndReplacesAnOldOne) {
  const fs::path file = dir.path() / "a" / "b" / "lettre.txt";
  auto written = write_text_file(path_to_utf8(file), "première\r\nligne");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, path_to_utf8(file));
  EXPECT_EQ(read_file(file), "première\r\nligne");
  ASSERT_TRUE(write_text_file(path_to_utf8(file), "x"));
  EXPECT_EQ(read_file(file), "x");
}

TEST_F(LocalFiles, ATextFileWithoutAUsableNameOrThatCannotBeWrittenFails) {
  const std::string spaces = path_to_utf8(dir.path() / "   ");
  // None of these paths ends in a name a file could have, and the message repeats the path as it
  // was given.
  for (const std::string& path : {std::string("/"), spaces, path_to_utf8(dir.path() / ".."), std::string("")}) {
    EXPECT_EQ(reply_message(write_text_file(path, "x").error()), "Chemin de fichier invalide : " + path);
  }
  const fs::path folder = dir.path() / "dossier";
  fs::create_directory(folder);
  // With a final slash the path still names an existing folder, so the failure comes from the
  // system when the file is opened, not from the name check.
  EXPECT_EQ(reply_message(write_text_file(path_to_utf8(folder) + "/", "x").error()),
            "Écriture du fichier impossible (" + path_to_utf8(folder) + "/): Is a directory (os error 21)");
  touch(dir.path() / "plain");
  // A plain file stands where a folder is needed, so creating the folders fails first and the
  // message names the parent folder, not the file.
  const fs::path under_file = dir.path() / "plain" / "sub" / "x.txt";
  EXPECT_EQ(reply_message(write_text_file(path_to_utf8(under_file), "x").error()),
            "Dossier d'enregistrement indisponible (" + path_to_utf8(under_file.parent_path()) + "): Not a directory (os error 20)");
}

// The front end names files in UTF-8: the folder and the file keep their letters on disk, in the
// replies and in the names read back.
TEST_F(LocalFiles, AFrenchNameGoesThroughEveryFileCommandUnchanged) {
  // The paths are built as UTF-8 text, while the checks on disk go through u8 paths, so a wrong
  // conversion in the commands would show up as a missing file.
  const std::string folder = path_to_utf8(dir.path()) + "/Hélène";
  const std::string file = folder + "/lettre été.docx";
  auto written = write_text_file(file, "Chère consœur");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, file);
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.path() / fs::path(u8"Hélène")))
    listed.push_back(path_to_utf8(entry.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{"lettre été.docx"});
  EXPECT_EQ(read_file(dir.path() / fs::path(u8"Hélène") / fs::path(u8"lettre été.docx")), "Chère consœur");
  EXPECT_EQ(read_local_file_base64(file).value(), "Q2jDqHJlIGNvbnPFk3Vy");

  auto stored = store("lettre été.docx", "YQ==");
  ASSERT_TRUE(stored) << stored.error();
  // A stored document has its space turned into an underscore, whereas the plain write above kept
  // the space in the name.
  EXPECT_EQ(*stored, path_to_utf8(pseudo) + (fs::path::preferred_separator == '/' ? "/" : "\\") + "lettre_été.docx");
  EXPECT_EQ(read_file(pseudo / fs::path(u8"lettre_été.docx")), "a");
  // The same name a second time gets a number instead of replacing the first document.
  stored = store("lettre été.docx", "YQ==");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(path_to_utf8(path_from_utf8(*stored).filename()), "lettre_été-1.docx");

  const std::string missing = folder + "/absent été.pdf";
  EXPECT_EQ(reply_message(read_local_file_base64(folder).error()), "Ce chemin n'est pas un fichier : " + folder);
  EXPECT_TRUE(reply_message(read_local_file_base64(missing).error()).starts_with("Lecture du document impossible (" + missing + "): "));
}

// A document of exactly the limit is written and read; one byte more is refused by both commands.
TEST_F(LocalFiles, TheSizeLimitIsInclusiveAndShownInWholeMebibytes) {
  const fs::path file = dir.path() / "big.txt";
  std::string contents(kDocumentSizeLimit, 'x');
  ASSERT_TRUE(write_text_file(path_to_utf8(file), contents));
  EXPECT_EQ(fs::file_size(file), kDocumentSizeLimit);
  EXPECT_TRUE(read_local_file_base64(path_to_utf8(file)));
  // The size is shown rounded down to whole mebibytes, so 52,428,801 bytes still read as 50 Mo
  // beside a maximum of 50 Mo.
  contents.push_back('x');
  EXPECT_EQ(reply_message(write_text_file(path_to_utf8(file), contents).error()),
            "Fichier trop volumineux (50 Mo, maximum 50 Mo).");
  // The file is grown directly, because the write command has just refused to make one of this
  // size.
  fs::resize_file(file, kDocumentSizeLimit + 1);
  EXPECT_EQ(reply_message(read_local_file_base64(path_to_utf8(file)).error()),
            "Document trop volumineux (50 Mo, maximum 50 Mo).");
}

TEST_F(LocalFiles, ADocumentIsReadAsPaddedBase64) {
  struct Case {
    std::string bytes, base64;
  };
  // Lengths 0 to 4 cover no padding, one sign and two signs. The last string needs its explicit
  // length, as it contains a zero byte that would end a C string.
  const Case cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="}};
  for (const auto& c : cases) {
    const fs::path file = dir.path() / "doc.bin";
    touch(file, c.bytes);
    auto read = read_local_file_base64(path_to_utf8(file));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.base64);
  }
  EXPECT_EQ(reply_message(read_local_file_base64(path_to_utf8(dir.path())).error()),
            "Ce chemin n'est pas un fichier : " + path_to_utf8(dir.path()));
  // A missing file is a read failure with the system's text, unlike a folder, which has its own
  // message.
  const std::string missing = path_to_utf8(dir.path() / "absent.pdf");
  EXPECT_EQ(reply_message(read_local_file_base64(missing).error()),
            "Lecture du document impossible (" + missing + "): " +
                os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
}

// Letters, digits and number signs such as Ⅻ and ½ stay, as do the dot, the hyphen and the
// underscore.
TEST_F(LocalFiles, NamesKeepLettersAndDigitsOfEveryScript) {
  EXPECT_EQ(sanitize_file_name("Résumé médical.pdf"), "Résumé_médical.pdf");
  // Both kinds of slash become underscores, so a path turns into one plain name and its dots no
  // longer climb folders.
  EXPECT_EQ(sanitize_file_name("../..\\x.pdf"), ".._.._x.pdf");
  // Replaced characters are not merged: the quote, the tab and the control character after "b"
  // give three underscores.
  EXPECT_EQ(sanitize_file_name("C:\"a b\"\t\x01-ß_٣Ⅻ½.txt"), "C__a_b___-ß_٣Ⅻ½.txt");
  EXPECT_EQ(sanitize_file_name("日本語"), "日本語");
}

TEST_F(LocalFiles, TheBase64ReaderSkipsBlanksAndPaddingAndDropsLeftoverBits) {
  // Padding is skipped wherever it stands, even in "Y=Q". "YQ" holds 12 bits: one byte is kept and
  // 4 bits are dropped. "YWJjZ" holds 30 bits: three bytes are kept and 6 bits are dropped.
  const std::pair<std::string, std::string> good[] = {{"YQ", "a"},    {"YQ==", "a"},   {"Y Q = =", "a"},
                                                      {"YQ\n", "a"},  {"Y=Q", "a"},    {"YQ=\t\f\r", "a"},
                                                      {"YWJjZ", "abc"}, {"", ""}};
  for (const auto& [data, bytes] : good) {
    // The same name is stored in each pass and so gets a new number, which is why the content is
    // read back from the returned path.
    auto path = store("a.bin", data);
    ASSERT_TRUE(path) << data << ": " << path.error();
    EXPECT_EQ(read_file(*path), bytes) << data;
  }
  struct Bad {
    std::string data, shown;
  };
  // The reader looks at bytes, not characters: é arrives as 0xC3 0xA9 and the first byte is shown
  // as the character of that value, Ã. Control characters, the quote and the backslash are shown
  // escaped.
  const Bad bad[] = {{"YQ!", "'!'"}, {"Y\xc3\xa9", "'Ã'"}, {"Y\x01", "'\\u{1}'"}, {"Y'", "'\\''"}, {"Y\\", "'\\\\'"}};
  for (const auto& b : bad) {
    EXPECT_EQ(reply_message(store("a.bin", b.data).error()), "Contenu illisible (a.bin): caractère base64 invalide (" + b.shown + ")");
  }
}

TEST_F(LocalFiles, APseudonymisedDocumentLandsInTheFolderUnderItsSafeName) {
  auto path = store("Résumé médical.pdf", "YQ==");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, path_to_utf8(pseudo / path_from_utf8("Résumé_médical.pdf")));
  path = store("../../x.pdf", "YQ==");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, path_to_utf8(pseudo / ".._.._x.pdf"));
  // A name with no letter or digit is refused instead of being stored as a row of underscores, and
  // the message shows it as it was sent.
  EXPECT_EQ(reply_message(store("***", "YQ==").error()), "Nom de fichier invalide : ***");
  EXPECT_EQ(reply_message(store("...", "YQ==").error()), "Nom de fichier invalide : ...");
}

TEST_F(LocalFiles, ADecodedDocumentOverTheLimitIsRefused) {
  // Four characters decode to three bytes. The limit divided by 3 gives 17,476,266, and one group
  // more makes 17,476,267 times 3, one byte over the limit.
  const std::string data((kDocumentSizeLimit / 3 + 1) * 4, 'A');  // 52,428,801 bytes once decoded
  EXPECT_EQ(reply_message(store("gros.pdf", data).error()),
            "Document pseudonymisé trop volumineux (50 Mo, maximum 50 Mo).");
  EXPECT_FALSE(fs::exists(pseudo / "gros.pdf"));
}

TEST_F(LocalFiles, TakenNamesAreNumberedBeforeTheirExtension) {
  struct Case {
    std::string name, second, third;
  };
  // The number goes before the last dot alone, so "archive.tar.gz" keeps "tar" in its stem. A dot
  // at the very start does not begin an extension, so ".env" is numbered at its end.
  const Case cases[] = {{"lettre.pdf", "lettre-1.pdf", "lettre-2.pdf"},
                        {"archive.tar.gz", "archive.tar-1.gz", "archive.tar-2.gz"},
                        {".env", ".env-1", ".env-2"},
                        {"sans", "sans-1", "sans-2"}};
  for (const auto& c : cases) {
    // Choosing a name does not create the file: the first `store` below still gets the plain name.
    EXPECT_EQ(unique_file_path(pseudo, c.name, 5), pseudo / c.name);
    for (const auto& expected : {c.name, c.second, c.third}) {
      auto path = store(c.name, "YQ==");
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(fs::path(*path).filename(), expected);
    }
  }
}

// write_file returns an error code, which is false on success, so the ASSERT_FALSE below means
// that the file was made.
TEST_F(LocalFiles, ANameEndingInADotIsNumberedBeforeThatDot) {
  fs::create_directories(pseudo);
  // Made directly: the file commands refuse such a name (Windows would drop the dot).
  ASSERT_FALSE(platform::system::write_file(pseudo / "rapport.", ""));
  // The final dot counts as an empty extension, so the number goes in front of it.
  EXPECT_EQ(unique_file_path(pseudo, "rapport.", 5), pseudo / "rapport-1.");
}

TEST_F(LocalFiles, WindowsDeviceNamesAndFinalDotsAreMadeSafe) {
  // Device names are recognised in either case by the part before the first dot, also with a
  // superscript digit, and get an underscore in front. "CON .pdf" needs none, as its blank has
  // already become an underscore. Final dots become underscores one by one. COM10, "lettre.CON"
  // and ".CON" are ordinary names and stay.
  const std::pair<std::string, std::string> cases[] = {
      {"CON", "_CON"},           {"con.pdf", "_con.pdf"},     {"Nul.tar.gz", "_Nul.tar.gz"},
      {"PRN.docx", "_PRN.docx"}, {"aux", "_aux"},             {"COM1.pdf", "_COM1.pdf"},
      {"lpt9", "_lpt9"},         {"COM¹.txt", "_COM¹.txt"},   {"CON .pdf", "CON_.pdf"},
      {"rapport.", "rapport_"},  {"rapport. .", "rapport.__"}, {"lettre...", "lettre___"},
      {"CONSULT.pdf", "CONSULT.pdf"}, {"COM10.pdf", "COM10.pdf"}, {"xCON.pdf", "xCON.pdf"},
      {"lettre.CON", "lettre.CON"}, {".CON", ".CON"},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(sanitize_file_name(name), safe) << name;
  auto path = store("NUL.pdf", "YQ==");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, path_to_utf8(pseudo / "_NUL.pdf"));
  EXPECT_EQ(read_file(*path), "a");
}

// Windows drops a final dot or space from a name and reads a colon as a hidden stream of another
// file: such a path would write over, or read, another file than the one named. Refused on every
// system, with the name that is at fault; nothing is written.
TEST_F(LocalFiles, NamesWindowsWouldChangeAreRefusedForWritingAndReading) {
  // This is the file that Windows would reach through several of the names below, so its content
  // shows whether one of them was written through.
  touch(dir.path() / "a.txt", "original");
  const std::string base = path_to_utf8(dir.path());
  struct Case {
    std::string path;
    std::string why;
  };
  // The folders of a path are checked as well as its last name, as "dossier." shows. A backslash
  // separates names on every system, so the name reported in the "$DATA" case starts after it.
  const std::vector<Case> cases = {
      {base + "/a.txt.", "« a.txt. » finit par un point ou une espace, que Windows retire"},
      {base + "/a.txt ", "« a.txt  » finit par un point ou une espace, que Windows retire"},
      {base + "/dossier./lettre.txt", "« dossier. » finit par un point ou une espace, que Windows retire"},
      {base + "/a.txt:secret", "« a.txt:secret » contient « : », qui désigne sous Windows un flux caché d'un autre fichier"},
      {base + "\\a.txt::$DATA", "« a.txt::$DATA » contient « : », qui désigne sous Windows un flux caché d'un autre fichier"},
      {base + "/con.txt", "« con.txt » est un nom de périphérique de Windows"},
      {base + "/COM1", "« COM1 » est un nom de périphérique de Windows"},
  };
  for (const Case& c : cases) {
    // Writing and reading share one check, hence one text for both; it gives the whole path first
    // and then the name at fault.
    const std::string expected = "Nom de fichier refusé (" + c.path + ") : " + c.why + ".";
    auto written = write_text_file(c.path, "écrasé ?");
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(reply_message(written.error()), expected);
    auto read = read_local_file_base64(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(reply_message(read.error()), expected);
  }
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "original");
  // The refusal comes before any folder is created, under the refused name or the shortened one.
  EXPECT_FALSE(fs::exists(dir.path() / "dossier"));
  // A drive, the extended prefix, dots inside a name and the current folder are Windows' own.
  for (const std::string& kept : {std::string("C:\\Users\\médecin\\lettre.v2.txt"), std::string("\\\\?\\C:\\x\\a.txt"),
                                  std::string("./notes/compte.rendu.txt"), std::string("..\\CONSULT.txt")}) {
    // The colon after a drive letter is allowed, and so are the names "." and "..", although they
    // end in a dot.
    EXPECT_TRUE(check_windows_names(kept)) << kept;
  }
}

#ifndef _WIN32
TEST_F(LocalFiles, SpecialFilesAreRefusedWithoutWaitingForAPeer) {
  const fs::path fifo = dir.path() / "tube";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody opens the other end: an open that waited would never come back.
  EXPECT_EQ(reply_message(write_text_file(path_to_utf8(fifo), "x").error()), "Ce chemin n'est pas un fichier : " + path_to_utf8(fifo));
  EXPECT_EQ(reply_message(read_local_file_base64(path_to_utf8(fifo)).error()), "Ce chemin n'est pas un fichier : " + path_to_utf8(fifo));
  // A pipe opened for writing without waiting fails at once with this error when nobody reads it.
  EXPECT_EQ(platform::system::write_file(fifo, "x"), std::errc::no_such_device_or_address);
  EXPECT_EQ(platform::system::read_file(fifo).error(), std::errc::invalid_argument);
  // With a reader at the other end, the name is still not written through.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // A non-blocking open for reading succeeds even with no writer, so the test can hold the reading
  // end in the same thread.
  ASSERT_GE(reader, 0);
  // Now the open itself can succeed, so the refusal has to come from looking at what kind of file
  // it is.
  EXPECT_EQ(platform::system::write_file(fifo, "x"), std::errc::invalid_argument);
  char byte = 0;
  // A read of 0 bytes is the end of the stream: nothing was sent through the pipe before the
  // refusal.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
  // A device is refused like the pipe, although writing to it would succeed.
  EXPECT_EQ(reply_message(write_text_file("/dev/null", "x").error()), "Ce chemin n'est pas un fichier : /dev/null");
}
#endif

TEST_F(LocalFiles, AFileThatHoldsMoreThanItStatesIsReadOnlyToTheLimit) {
  // The files of /proc state a size of 0; this one holds 8 bytes per page of the address space.
  const fs::path unbounded = "/proc/self/pagemap";
  std::error_code ec;
  // The test needs a file whose stated size is 0 although it has content; a system without one
  // skips it.
  if (fs::file_size(unbounded, ec) != 0 || ec) GTEST_SKIP() << "no /proc here";
  // The reader stops one byte past the limit, so 101 bytes for a limit of 100 tell the caller that
  // the file is too large without reading the rest.
  auto head = platform::system::read_file(unbounded, 100);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->size(), 101u);
  EXPECT_EQ(reply_message(read_local_file_base64(path_to_utf8(unbounded)).error()),
            "Document trop volumineux (50 Mo, maximum 50 Mo).");
  const fs::path small = dir.path() / "petit";
  touch(small, "abc");
  EXPECT_EQ(platform::system::read_file(small, 3).value(), "abc");
  // All 3 bytes come back for a limit of 2: the caller has to compare the length with its limit,
  // as going over is not an error here.
  EXPECT_EQ(platform::system::read_file(small, 2).value(), "abc");
}

TEST_F(LocalFiles, WhenAThousandNamesAreTakenTheTimeNamesTheFile) {
  fs::create_directories(pseudo);
  touch(pseudo / "lettre.pdf");
  // With the plain name, the numbers 1 to 999 make a thousand names taken, the point at which
  // numbering stops.
  for (int n = 1; n <= 999; ++n) touch(pseudo / ("lettre-" + std::to_string(n) + ".pdf"));
  // The time in milliseconds passed by the caller takes the number's place before the extension.
  EXPECT_EQ(unique_file_path(pseudo, "lettre.pdf", 1700000000123), pseudo / "lettre-1700000000123.pdf");
  auto path = store("lettre.pdf", "YQ==");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, path_to_utf8(pseudo / "lettre-1700000000123.pdf"));
}

// All the threads ask for the same name, so picking a free name and creating the file must act as
// one step. If two writers got the same path, the set below would hold fewer than 4 × 25 = 100
// entries.
TEST_F(LocalFiles, WritersAtTheSameMomentNeverShareAName) {
  constexpr int kWriters = 4, kEach = 25;
  // One list per writer, sized before the threads start, so that no two threads touch the same
  // vector and no lock is needed.
  std::vector<std::vector<std::string>> paths(kWriters), failures(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value, since the loop goes on changing it while the threads run.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        auto path = store("lettre.pdf", "YQ==");
        if (path) paths[w].push_back(*path);
        else failures[w].push_back(path.error());
      }
    });
  }
  for (auto& t : writers) t.join();
  std::set<std::string> distinct;
  for (const auto& list : paths) distinct.insert(list.begin(), list.end());
  // Failures are reported here, after the threads have ended, with the text that each writer kept.
  for (const auto& list : failures)
    for (const auto& failure : list) ADD_FAILURE() << failure;
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(LocalFiles, ThePseudonymisationFolderIsTheUsersAlone) {
  ASSERT_TRUE(store("a.pdf", "YQ=="));
  EXPECT_EQ(fs::status(pseudo).permissions() & fs::perms::all, fs::perms::owner_all);
  // Opens the folder to others; the next store must take those rights away again, not just set
  // them when it creates the folder.
  fs::permissions(pseudo, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(store("a.pdf", "YQ=="));
  EXPECT_EQ(fs::status(pseudo).permissions() & fs::perms::all, fs::perms::owner_all);

  // A link planted where the folder should be is refused, and nothing is written through it.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // The link stands at the folder's own place and leads to a real, writable folder, so following
  // it would succeed and leave a file in `elsewhere`.
  const fs::path planted = dir.path() / "shared" / "tevra-pseudonymisation";
  fs::create_directories(planted.parent_path());
  fs::create_directory_symlink(elsewhere, planted);
  auto refused = write_temp_file_base64_in(planted, "a.pdf", "YQ==", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(reply_message(refused.error()),
            "Dossier temporaire indisponible (" + path_to_utf8(planted) + "): le dossier est un lien symbolique");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace tevra::files
