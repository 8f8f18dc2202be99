// The local file commands, the safe names and the per-user pseudonymisation folder, on real
// temporary folders.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "files/local_files.hpp"
#include "tests/files/reply_message.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

void touch(const fs::path& path, std::string_view bytes = "") {
  ASSERT_TRUE(write_text_file(path.native(), bytes));
}

class LocalFiles : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path pseudo = dir.path() / "tmp" / "tevra-pseudonymisation";
  Result<std::string> store(std::string_view name, std::string_view data) {
    return write_temp_file_base64_in(pseudo, name, data, 1700000000123);
  }
};

TEST_F(LocalFiles, ATextFileIsWrittenWithItsFolderChainAndReplacesAnOldOne) {
  const fs::path file = dir.path() / "a" / "b" / "lettre.txt";
  auto written = write_text_file(file.native(), "première\r\nligne");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, file.native());
  EXPECT_EQ(read_file(file), "première\r\nligne");
  ASSERT_TRUE(write_text_file(file.native(), "x"));
  EXPECT_EQ(read_file(file), "x");
}

TEST_F(LocalFiles, ATextFileWithoutAUsableNameOrThatCannotBeWrittenFails) {
  const std::string spaces = (dir.path() / "   ").native();
  for (const std::string& path : {std::string("/"), spaces, (dir.path() / "..").native(), std::string("")}) {
    EXPECT_EQ(reply_message(write_text_file(path, "x").error()), "Chemin de fichier invalide : " + path);
  }
  const fs::path folder = dir.path() / "dossier";
  fs::create_directory(folder);
  EXPECT_EQ(reply_message(write_text_file(folder.native() + "/", "x").error()),
            "Écriture du fichier impossible (" + folder.native() + "/): Is a directory (os error 21)");
  touch(dir.path() / "plain");
  const fs::path under_file = dir.path() / "plain" / "sub" / "x.txt";
  EXPECT_EQ(reply_message(write_text_file(under_file.native(), "x").error()),
            "Dossier d'enregistrement indisponible (" + under_file.parent_path().native() + "): Not a directory (os error 20)");
}

TEST_F(LocalFiles, TheSizeLimitIsInclusiveAndShownInWholeMebibytes) {
  const fs::path file = dir.path() / "big.txt";
  std::string contents(kDocumentSizeLimit, 'x');
  ASSERT_TRUE(write_text_file(file.native(), contents));
  EXPECT_EQ(fs::file_size(file), kDocumentSizeLimit);
  EXPECT_TRUE(read_local_file_base64(file.native()));
  contents.push_back('x');
  EXPECT_EQ(reply_message(write_text_file(file.native(), contents).error()),
            "Fichier trop volumineux (50 Mo, maximum 50 Mo).");
  fs::resize_file(file, kDocumentSizeLimit + 1);
  EXPECT_EQ(reply_message(read_local_file_base64(file.native()).error()),
            "Document trop volumineux (50 Mo, maximum 50 Mo).");
}

TEST_F(LocalFiles, ADocumentIsReadAsPaddedBase64) {
  struct Case {
    std::string bytes, base64;
  };
  const Case cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="}};
  for (const auto& c : cases) {
    const fs::path file = dir.path() / "doc.bin";
    touch(file, c.bytes);
    auto read = read_local_file_base64(file.native());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.base64);
  }
  EXPECT_EQ(reply_message(read_local_file_base64(dir.path().native()).error()),
            "Ce chemin n'est pas un fichier : " + dir.path().native());
  const std::string missing = (dir.path() / "absent.pdf").native();
  EXPECT_EQ(reply_message(read_local_file_base64(missing).error()),
            "Lecture du document impossible (" + missing + "): No such file or directory (os error 2)");
}

TEST_F(LocalFiles, NamesKeepLettersAndDigitsOfEveryScript) {
  EXPECT_EQ(sanitize_file_name("Résumé médical.pdf"), "Résumé_médical.pdf");
  EXPECT_EQ(sanitize_file_name("../..\\x.pdf"), ".._.._x.pdf");
  EXPECT_EQ(sanitize_file_name("C:\"a b\"\t\x01-ß_٣Ⅻ½.txt"), "C__a_b___-ß_٣Ⅻ½.txt");
  EXPECT_EQ(sanitize_file_name("日本語"), "日本語");
}

TEST_F(LocalFiles, TheBase64ReaderSkipsBlanksAndPaddingAndDropsLeftoverBits) {
  const std::pair<std::string, std::string> good[] = {{"YQ", "a"},    {"YQ==", "a"},   {"Y Q = =", "a"},
                                                      {"YQ\n", "a"},  {"Y=Q", "a"},    {"YQ=\t\f\r", "a"},
                                                      {"YWJjZ", "abc"}, {"", ""}};
  for (const auto& [data, bytes] : good) {
    auto path = store("a.bin", data);
    ASSERT_TRUE(path) << data << ": " << path.error();
    EXPECT_EQ(read_file(*path), bytes) << data;
  }
  struct Bad {
    std::string data, shown;
  };
  const Bad bad[] = {{"YQ!", "'!'"}, {"Y\xc3\xa9", "'Ã'"}, {"Y\x01", "'\\u{1}'"}, {"Y'", "'\\''"}, {"Y\\", "'\\\\'"}};
  for (const auto& b : bad) {
    EXPECT_EQ(reply_message(store("a.bin", b.data).error()), "Contenu illisible (a.bin): caractère base64 invalide (" + b.shown + ")");
  }
}

TEST_F(LocalFiles, APseudonymisedDocumentLandsInTheFolderUnderItsSafeName) {
  auto path = store("Résumé médical.pdf", "YQ==");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (pseudo / "Résumé_médical.pdf").native());
  path = store("../../x.pdf", "YQ==");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (pseudo / ".._.._x.pdf").native());
  EXPECT_EQ(reply_message(store("***", "YQ==").error()), "Nom de fichier invalide : ***");
  EXPECT_EQ(reply_message(store("...", "YQ==").error()), "Nom de fichier invalide : ...");
}

TEST_F(LocalFiles, ADecodedDocumentOverTheLimitIsRefused) {
  const std::string data((kDocumentSizeLimit / 3 + 1) * 4, 'A');  // 52,428,801 bytes once decoded
  EXPECT_EQ(reply_message(store("gros.pdf", data).error()),
            "Document pseudonymisé trop volumineux (50 Mo, maximum 50 Mo).");
  EXPECT_FALSE(fs::exists(pseudo / "gros.pdf"));
}

TEST_F(LocalFiles, TakenNamesAreNumberedBeforeTheirExtension) {
  struct Case {
    std::string name, second, third;
  };
  const Case cases[] = {{"lettre.pdf", "lettre-1.pdf", "lettre-2.pdf"},
                        {"archive.tar.gz", "archive.tar-1.gz", "archive.tar-2.gz"},
                        {".env", ".env-1", ".env-2"},
                        {"rapport.", "rapport-1.", "rapport-2."},
                        {"sans", "sans-1", "sans-2"}};
  for (const auto& c : cases) {
    EXPECT_EQ(unique_file_path(pseudo, c.name, 5), pseudo / c.name);
    for (const auto& expected : {c.name, c.second, c.third}) {
      auto path = store(c.name, "YQ==");
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(fs::path(*path).filename(), expected);
    }
  }
}

TEST_F(LocalFiles, WhenAThousandNamesAreTakenTheTimeNamesTheFile) {
  fs::create_directories(pseudo);
  touch(pseudo / "lettre.pdf");
  for (int n = 1; n <= 999; ++n) touch(pseudo / ("lettre-" + std::to_string(n) + ".pdf"));
  EXPECT_EQ(unique_file_path(pseudo, "lettre.pdf", 1700000000123), pseudo / "lettre-1700000000123.pdf");
  auto path = store("lettre.pdf", "YQ==");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (pseudo / "lettre-1700000000123.pdf").native());
}

TEST_F(LocalFiles, WritersAtTheSameMomentNeverShareAName) {
  constexpr int kWriters = 4, kEach = 25;
  std::vector<std::vector<std::string>> paths(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        auto path = store("lettre.pdf", "YQ==");
        if (path) paths[w].push_back(*path);
      }
    });
  }
  for (auto& t : writers) t.join();
  std::set<std::string> distinct;
  for (const auto& list : paths) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(LocalFiles, ThePseudonymisationFolderIsTheUsersAlone) {
  ASSERT_TRUE(store("a.pdf", "YQ=="));
  EXPECT_EQ(fs::status(pseudo).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::permissions(pseudo, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(store("a.pdf", "YQ=="));
  EXPECT_EQ(fs::status(pseudo).permissions() & fs::perms::all, fs::perms::owner_all);

  // A link planted where the folder should be is refused, and nothing is written through it.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path planted = dir.path() / "shared" / "tevra-pseudonymisation";
  fs::create_directories(planted.parent_path());
  fs::create_directory_symlink(elsewhere, planted);
  auto refused = write_temp_file_base64_in(planted, "a.pdf", "YQ==", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(reply_message(refused.error()),
            "Dossier temporaire indisponible (" + planted.native() + "): le dossier est un lien symbolique");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace tevra::files
