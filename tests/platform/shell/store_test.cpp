/*
 * Exercises the JSON store from opening through saving, on real files in a temporary directory. A
 * StoreCollection asks its callback for the folder and hands out one shared store per name; values
 * then live in memory until save writes them through a temporary file that is renamed into place.
 * Tests that need to see what reached the disk read the file directly or open it through a second
 * collection, since the first would answer from memory. The last test calls the atomic write on
 * its own.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/shell/store.hpp"
#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::platform::shell::test {
namespace {

namespace fs = std::filesystem;
using tevra::testing::read_file;
using tevra::testing::ScopedEnv;
using tevra::testing::TempDir;

// Member order matters: folder is built from dir, and stores looks folder up through this. The
// folder itself is not created here, so a test that needs it beforehand creates it, and the others
// show that saving does.
struct StoreFixture : ::testing::Test {
  TempDir dir;
  fs::path folder = dir.path() / "com.example.app";
  StoreCollection stores{[this]() -> std::optional<fs::path> { return folder; }};
};

// The owner-only modes, where the system has modes (tests/support/temp_dir.hpp).
void expect_mode(const fs::path& path, unsigned mode) {
  // On a system without modes posix_mode gives nothing and the check passes without comparing.
  if (auto actual = tevra::testing::posix_mode(path)) {
    EXPECT_EQ(*actual, mode) << path;
  }
}

TEST_F(StoreFixture, ASavedStoreIsAnOwnerOnlyJsonObjectInItsFolder) {
  auto store = *stores.open("auth.json");
  store->set("access_token_auth0", "a");
  store->set("expires_auth0", 0);
  store->set("access_token_directus", nullptr);
  ASSERT_TRUE(store->save());
  const fs::path file = folder / "auth.json";
  // Comparing the dumped text also pins the order: keys stay as they were set, whereas sorting
  // would put access_token_directus before expires_auth0. A null value is kept as a key, not
  // dropped.
  EXPECT_EQ(Json::parse(read_file(file)).dump(), R"({"access_token_auth0":"a","expires_auth0":0,"access_token_directus":null})");
  expect_mode(file, 0600);
  expect_mode(folder, 0700);
  // Only the store file remains: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(StoreFixture, OneSharedInstancePerNameLoadedFromItsFile) {
  fs::create_directories(folder);
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the store is opened.
  std::ofstream(folder / "settings.json") << R"({"b": 1, "a": [true]})";
  auto first = *stores.open("settings.json");
  auto second = *stores.open("settings.json");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(*first->get("a"), Json::array({true}));
  // No save comes between this set and the read through second: the two share their values in
  // memory.
  first->set("c", "x");
  EXPECT_EQ(*second->get("c"), "x");
  EXPECT_TRUE(second->erase("b"));
  EXPECT_FALSE(second->erase("b"));
  EXPECT_FALSE(first->has("b"));
  EXPECT_EQ(first->entries().dump(), R"({"a":[true],"c":"x"})");
  first->clear();
  EXPECT_TRUE(first->keys().empty());
  EXPECT_FALSE(first->get("a"));
}

TEST_F(StoreFixture, AFileThatIsNotAJsonObjectIsRefusedAndKept) {
  fs::create_directories(folder);
  for (const std::string text : {"{not json", "[1,2]", ""}) {
    std::ofstream(folder / "bad.json") << text;
    // A new collection for each text, so that no state from an earlier pass can answer in place of
    // the file. The empty text counts as damaged too, unlike a missing file, which opens as an
    // empty store.
    StoreCollection fresh{[this]() -> std::optional<fs::path> { return folder; }};
    const auto opened = fresh.open("bad.json");
    ASSERT_FALSE(opened) << text;
    EXPECT_EQ(opened.error(), "the store " + (folder / "bad.json").string() + " does not hold a JSON object");
    EXPECT_EQ(read_file(folder / "bad.json"), text);
  }
}

TEST_F(StoreFixture, AStoreThatIsAFifoIsRefusedAtOnceAndATextFromAPageIsSavedReadably) {
  fs::create_directories(folder);
#ifndef _WIN32
  // A FIFO is a POSIX file; the Windows reader refuses what is not a disk file by its handle.
  ASSERT_EQ(::mkfifo((folder / "auth.json").c_str(), 0600), 0);  // nobody writes to it
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not
  // check the file type would hang the test here instead of failing it.
  EXPECT_FALSE(stores.open("auth.json"));
#endif

  auto store = *stores.open("settings.json");
  store->set("name", std::string("Dupont \xC3"));  // cut in the middle of a character
  ASSERT_TRUE(store->save());
  // The first collection still holds the value in memory; only a second one shows what was
  // written. The lone lead byte must have become U+FFFD on the way, or the file would not parse
  // again.
  StoreCollection next_start{[this]() -> std::optional<fs::path> { return folder; }};
  const auto reopened = next_start.open("settings.json");
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(*(*reopened)->get("name"), "Dupont \uFFFD");
}

TEST_F(StoreFixture, StoreNamesArePlainFileNames) {
  // The backslash is refused on every system, although POSIX allows it in a file name, so a name
  // means the same everywhere.
  for (const std::string name : {"", ".", "..", "../auth.json", "a/b.json", "/etc/passwd", "a\\b"}) {
    EXPECT_EQ(stores.open(name).error(), "invalid store name " + name) << name;
  }
  // Two leading dots are fine as long as the name is not exactly "..".
  EXPECT_TRUE(stores.open("..auth.json"));
}

TEST_F(StoreFixture, ASaveThatCannotWriteFailsAndKeepsTheValuesInMemory) {
  auto store = *stores.open("auth.json");
  // This is the path of the fixture's folder, now taken by a regular file, so the save cannot
  // create the directory. The store was opened before, while nothing existed there.
  std::ofstream(dir.path() / "com.example.app") << "a file where the folder belongs";
  store->set("k", 1);
  const auto saved = store->save();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("cannot create the folder")) << saved.error();
  EXPECT_EQ(*store->get("k"), 1);
}

// The store's folder is among the user's own: a folder left open to others is closed to them, and
// what the user arranged there keeps working (a folder moved elsewhere behind a link is followed,
// not refused, so no save is lost).
TEST_F(StoreFixture, AnExistingFolderIsNarrowedToItsOwnerAndALinkInItsPlaceIsFollowed) {
  fs::create_directories(folder);
  // Set explicitly, because the mode that create_directories leaves depends on the process's
  // umask.
  fs::permissions(folder, fs::perms(0755));
  auto store = *stores.open("auth.json");
  store->set("k", 1);
  ASSERT_TRUE(store->save());
  expect_mode(folder, 0700);

  const fs::path moved = dir.path() / "other-disk";
  fs::rename(folder, moved);
  fs::create_directory_symlink(moved, folder);
  store->set("k", 2);
  const auto saved = store->save();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(fs::is_symlink(folder));
  // Read through the new location, which proves that the save went through the link and did not
  // put a fresh folder in its place.
  EXPECT_EQ(Json::parse(read_file(moved / "auth.json")).dump(), R"({"k":2})");
}

// What a write killed between creating its temporary file and the rename leaves.
fs::path leave_killed_write(const fs::path& folder, const std::string& name, const std::string& contents) {
  fs::create_directories(folder);
  // For auth.json this gives .auth.json.tmp-4242-0. The pattern has to stay in step with the names
  // the store recognises as its own leftovers, or the two clean-up tests below fail.
  const fs::path temp = folder / ("." + name + ".tmp-4242-0");
  std::ofstream(temp) << contents;
  return temp;
}

TEST_F(StoreFixture, AKilledWriteLeavesNoTokenFileAfterTheNextOpen) {
  const auto stale = leave_killed_write(folder, "auth.json", R"({"access_token_auth0":"secret"})");
  const auto other = leave_killed_write(folder, "other.json", "{}");  // another store's: not this one's to remove
  auto store = stores.open("auth.json");
  ASSERT_TRUE(store);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(StoreFixture, ASaveRemovesTemporaryFilesLeftSinceTheStoreWasOpened) {
  auto store = *stores.open("auth.json");
  store->set("access_token_auth0", "secret");
  // Killed while writing the token; the values are erased afterwards, as erase_tokens does.
  const auto stale = leave_killed_write(folder, "auth.json", R"({"access_token_auth0":"secret"})");
  // Erasing changes memory only; the stale file still holds the token until the save removes it.
  store->erase("access_token_auth0");
  ASSERT_TRUE(store->save());
  EXPECT_FALSE(fs::exists(stale));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"auth.json"});
}

TEST(StoreFolder, WithoutAnApplicationDataFolderNoStoreOpens) {
  StoreCollection stores{[] { return std::optional<fs::path>(); }};
  EXPECT_EQ(stores.open("auth.json").error(), "no application-data folder for the store auth.json");
}

TEST(StoreFolder, TheApplicationsStoresLiveInItsFolderUnderLocalAppData) {
  TempDir dir;
  // Set before the application is built and kept until the test ends, so the folder resolves to
  // the temporary directory at whatever step it is looked up.
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  auto app = build_app();
  auto store = *app.handle().stores()->open("auth.json");
  ASSERT_TRUE(store->save());
  EXPECT_TRUE(fs::exists(dir.path() / "com.example.shell-test" / "auth.json"));
}

TEST(AtomicWrite, ReplacingAFileLeavesOnlyTheNewContents) {
  TempDir dir;
  const fs::path file = dir.path() / "f.json";
  // Longer than the replacement on purpose: writing over it without truncating would leave a tail
  // behind "new".
  std::ofstream(file) << "old contents, longer than the new ones";
  ASSERT_TRUE(write_file_atomically(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  expect_mode(file, 0600);
  // The parent folder is not created at this level; a store's save does that before it writes.
  EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "f.json", "x"));
}

}  // namespace
}  // namespace tevra::platform::shell::test
