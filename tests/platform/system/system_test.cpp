// The system capability's contract, run against the implementation of the system the tests are
// built for (POSIX on Linux, Win32 under Wine). Expectations differ only where the systems do.
#include "platform/system/system.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/system/windows/win32.hpp"
#else
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <optional>
#include <fstream>
#include <thread>

#include "platform/system/child_process.hpp"
#include "platform/system/documents.hpp"
#include "platform/system/file_copy.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::system {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tevra::testing::eventually;
using tevra::testing::TempDir;

// Paths from UTF-8 text and back, as every caller makes them (a narrow string is widened byte by
// byte on Windows).
fs::path u8(std::string_view text) { return path_from_utf8(text); }
std::string text_of(const fs::path& path) { return path_to_utf8(path); }
std::string contents_of(const fs::path& path) { return tevra::testing::read_file(path); }

#ifdef _WIN32
// Windows tells a missing folder from a missing file.
constexpr int kMissingFolder = ERROR_PATH_NOT_FOUND;
constexpr int kMissingFile = ERROR_FILE_NOT_FOUND;

// Wine does not keep a file's DACL as it was given, so what is checked is the descriptor every
// owner-only file (and, passing it on, folder) is created with: its DACL is protected from the
// folder's inheritable entries and grants all access to the current user and to nobody else.
void expect_owner_only_descriptor(win32::Inheritance inheritance) {
  auto security = win32::OwnerOnlySecurity::build(inheritance);
  ASSERT_TRUE(security) << security.error();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(security->descriptor(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PRESENT);
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(security->descriptor(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr);
  EXPECT_FALSE(defaulted);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Header.AceFlags, inheritance == win32::Inheritance::ToContents
                                          ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE
                                          : 0);
  EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(GENERIC_ALL));
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(8) unsigned char user[256];
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  ::CloseHandle(token);
  EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
}

void expect_owner_only(const fs::path&) { expect_owner_only_descriptor(win32::Inheritance::None); }
void expect_private_folder(const fs::path&) { expect_owner_only_descriptor(win32::Inheritance::ToContents); }
#else
constexpr int kMissingFolder = ENOENT;
constexpr int kMissingFile = ENOENT;

void expect_mode(const fs::path& path, unsigned mode) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
  EXPECT_EQ(info.st_mode & 07777, mode) << path;
}
void expect_owner_only(const fs::path& path) { expect_mode(path, 0600); }
void expect_private_folder(const fs::path& path) { expect_mode(path, 0700); }
#endif

TEST(Files, AnAppendedFileIsCreatedOwnerOnlyAndAnExistingOneIsAppendedTo) {
  TempDir dir;
#ifndef _WIN32
  const auto previous = ::umask(0);
#endif
  ASSERT_TRUE(open_owner_only_append(dir.path() / "new.log", "a"));
  ASSERT_TRUE(open_owner_only_append(dir.path() / "new.log", "b\n"));
  std::ofstream(dir.path() / "old.log") << "x";
  fs::permissions(dir.path() / "old.log", fs::perms(0640));
  ASSERT_TRUE(open_owner_only_append(dir.path() / "old.log", "y"));
#ifndef _WIN32
  ::umask(previous);
  // A mode is a POSIX file's own: Windows has none to keep.
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "old.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(error_text(ENOENT), "No such file or directory");
#endif
  EXPECT_EQ(contents_of(dir.path() / "new.log"), "ab\n");
  EXPECT_EQ(contents_of(dir.path() / "old.log"), "xy");
  expect_owner_only(dir.path() / "new.log");
  EXPECT_EQ(open_owner_only_append(dir.path() / "missing" / "f", "z").error(), error_text(kMissingFolder));
  EXPECT_EQ(read_whole_file(dir.path() / "missing", 1024).error(), error_text(kMissingFile));
}

#ifndef _WIN32
// FIFOs and /dev/zero are POSIX files: the Windows reader's refusals of what is not a disk file
// are in the table of non-regular files.
TEST(Files, TheReaderTakesOnlyRegularFilesToItsLimitAndNeverWaits) {
  TempDir dir;
  std::ofstream(dir.path() / "small") << "abc";
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // nobody writes to it
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  fs::create_symlink(dir.path() / "small", dir.path() / "link");
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::optional<std::string> contents;
    std::string error;
    Links links = Links::follow;
  };
  const Case cases[] = {
      {"small", 3, "abc", ""},
      {"link", 3, "abc", ""},  // a link to a regular file is that file
      {"link", 3, std::nullopt, "Too many levels of symbolic links", Links::refuse},
      {"small", 3, "abc", "", Links::refuse},
      {"fifo", 1024, std::nullopt, "Invalid argument", Links::refuse},
      {"small", 2, std::nullopt, "File too large"},
      {"fifo", 1024, std::nullopt, "Invalid argument"},
      {"zero", 1 << 20, std::nullopt, "Invalid argument"},
      {"missing", 1024, std::nullopt, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_whole_file(dir.path() / c.name, c.limit, c.links);
    if (c.contents) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *c.contents);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
}
#endif

// The dictionary's copy: the whole file, on memory of its own that starts on a page (its tables
// are read where they lie), and the reader's refusals, on both systems.
TEST(Files, AFileCopyHoldsTheWholeFileOnItsOwnPagesAndRefusesWhatTheReaderRefuses) {
  TempDir dir;
  // Past the size where the copy is laid out for huge pages, and not a whole number of them.
  std::string large(std::size_t{3} << 20, 'x');
  for (std::size_t i = 0; i < large.size(); i += 4093) large[i] = static_cast<char>('a' + i % 26);
  large += "fin";
  std::ofstream(dir.path() / "large", std::ios::binary) << large;
  std::ofstream(dir.path() / "small", std::ios::binary) << "abc";
  std::ofstream(dir.path() / "empty", std::ios::binary);
  fs::create_directories(dir.path() / "folder");
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::optional<std::string> contents;
    std::errc error;
  };
  const Case cases[] = {
      {"large", large.size(), large, {}},
      {"small", 3, "abc", {}},
      {"empty", 3, "", {}},
      {"small", 2, std::nullopt, std::errc::file_too_large},
      {"folder", 1024, std::nullopt, std::errc::invalid_argument},
      {"missing", 1024, std::nullopt, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_file_copy(dir.path() / c.name, c.limit);
    if (!c.contents) {
      ASSERT_FALSE(read);
      // Each system's own error, compared by what it means.
      EXPECT_EQ(read.error(), c.error) << read.error().message();
      continue;
    }
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->view(), *c.contents);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(read->data()) % 4096, 0u);
    // A move keeps the bytes where they are: views into them stay valid.
    const char* where = read->data();
    FileCopy moved = std::move(*read);
    EXPECT_EQ(moved.data(), where);
    EXPECT_EQ(moved.view(), *c.contents);
    EXPECT_EQ(read->size(), 0u);
  }
}

TEST(Files, AnAtomicReplacementOverAnExistingFileLeavesOnlyTheNewContents) {
  TempDir dir;
  const fs::path file = dir.path() / "auth.json";
  for (const std::string contents : {"first, and longer", "second"}) {
    ASSERT_TRUE(replace_file_atomically(file, contents));
    EXPECT_EQ(*read_whole_file(file, 1024), contents);
    expect_owner_only(file);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"auth.json"});
  // A failed replacement leaves no temporary file and the target as it was.
  fs::create_directories(dir.path() / "taken");
  EXPECT_FALSE(replace_file_atomically(dir.path() / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
  EXPECT_EQ(remove_stale_temporaries(dir.path() / "taken"), 0u);
}

// A reader that does not share the file's deletion (a stream of the C runtime, an antivirus
// scanning what was just written) holds a replacement off for as long as it reads: the
// replacement waits for it, for seconds, and lands once it lets go.
TEST(Files, AnAtomicReplacementWaitsForAReaderThatHoldsTheFileForAWhile) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  ASSERT_TRUE(replace_file_atomically(file, "old"));
  std::atomic<bool> holding{false};
  std::thread reader([&] {
    std::ifstream held(file);
    holding = true;
    // Longer than the few hundred milliseconds a quick reader takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  });
  while (!holding) std::this_thread::yield();
  const auto replaced = replace_file_atomically(file, "new");
  reader.join();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(*read_whole_file(file, 1024), "new");
}

TEST(Files, StaleTemporariesOfOneFileAreRemovedAndNothingElse) {
  TempDir dir;
  const fs::path file = dir.path() / "auth.json";
  std::ofstream(dir.path() / (temporary_prefix(file) + "77-0")) << "token";
  std::ofstream(dir.path() / (temporary_prefix(file) + "77-1")) << "token";
  std::ofstream(dir.path() / ".other.json.tmp-77-0") << "x";
  std::ofstream(file) << "{}";
  EXPECT_EQ(temporary_prefix(file), ".auth.json.tmp-");
  EXPECT_EQ(remove_stale_temporaries(file), 2u);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir.path() / ".other.json.tmp-77-0"));
}

// A French name goes through every file operation unchanged: what is on disk is the name given.
TEST(Files, AFrenchNameInAFrenchFolderGoesThroughEveryOperationUnchanged) {
  TempDir dir;
  const fs::path folder = dir.path() / u8("Hélène");
  const fs::path file = folder / u8("lettre été.docx");
  ASSERT_TRUE(ensure_private_folder(folder, FolderPlace::Own));
  EXPECT_EQ(write_file(file, "é1"), std::error_code());
  EXPECT_EQ(read_file(file).value_or("?"), "é1");
  ASSERT_TRUE(replace_file_atomically(file, "é2"));
  EXPECT_EQ(read_whole_file(file, 1024).value_or("?"), "é2");
  EXPECT_EQ(temporary_prefix(file), ".lettre été.docx.tmp-");
  std::ofstream(folder / u8(temporary_prefix(file) + "1-0")) << "left";
  EXPECT_EQ(remove_stale_temporaries(file), 1u);
  ASSERT_TRUE(open_owner_only_append(folder / u8("journal é.log"), "à"));
  EXPECT_EQ(create_file_exclusively(folder / u8("réservé")), std::error_code());
  auto writer = WriteFile::create_new(folder / u8("écrit"));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->append("ç"));
  ASSERT_TRUE(writer->close());

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(text_of(entry.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"journal é.log", "lettre été.docx", "réservé", "écrit"}));
  EXPECT_EQ(read_file(folder / u8("écrit")).value_or("?"), "ç");
}

// The calling thread's name as the system keeps it.
std::string current_thread_name() {
#ifdef _WIN32
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get = reinterpret_cast<GetThreadDescriptionFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR name = nullptr;
  if (get == nullptr || FAILED(get(::GetCurrentThread(), &name))) return "?";
  const std::string text = win32::narrow(name);
  ::LocalFree(name);
  return text;
#else
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
#endif
}

TEST(Threads, AThreadRunsWithItsStackAndIsJoined) {
  std::atomic<bool> ran{false};
  std::string name;
  auto thread = start_thread(1 << 20, [&] {
    set_current_thread_name("a-very-long-thread-name é");
    name = current_thread_name();
    ran = true;
  });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_TRUE(ran);
#ifdef _WIN32
  EXPECT_EQ(name, "a-very-long-thread-name é");
#else
  EXPECT_EQ(name, "a-very-long-thr");  // Linux keeps 15 bytes
#endif
  EXPECT_FALSE(thread->joinable());
  EXPECT_FALSE(start_thread(1, [] {}));  // smaller than any stack the system allows
}

TEST(Time, LocalTimeFollowsTheTimeZone) {
  const auto tm = local_time_of(0);
  ASSERT_TRUE(tm);
  EXPECT_TRUE(tm->tm_year == 70 || tm->tm_year == 69);
}

TEST(System, TheSystemDescribesItself) {
  const auto info = os_info();
#ifdef _WIN32
  EXPECT_EQ(info.platform, "windows");
  EXPECT_EQ(info.family, "windows");
  EXPECT_EQ(info.exe_extension, "exe");
#else
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.family, "unix");
  EXPECT_EQ(info.exe_extension, "");
#endif
  EXPECT_EQ(info.os_type, info.platform);
  EXPECT_FALSE(info.version.empty());
  EXPECT_FALSE(info.arch.empty());
  EXPECT_GT(process_id(), 0u);
}

TEST(System, ARequestToEndWakesTheThreadThatWaitsForIt) {
  block_termination_signals();
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = wait_for_termination_signal(); });
  request_termination();
  waiter.join();
  EXPECT_TRUE(woke);
}

// ---- Documents: nothing but a regular file is read or written, and neither waits ----

struct NotAFile {
  std::string name;
  fs::path path;
};

// What the system has that is not a regular file and could make a reader or a writer wait.
std::vector<NotAFile> not_files(const fs::path& dir) {
  std::vector<NotAFile> out{{"a folder", dir}};
#ifdef _WIN32
  out.push_back({"the null device", L"NUL"});
#else
  out.push_back({"the null device", "/dev/null"});
  const fs::path fifo = dir / "fifo";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  out.push_back({"a FIFO nobody writes to or reads", fifo});
#endif
  return out;
}

TEST(Documents, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  for (const auto& [name, path] : not_files(dir.path())) {
    const auto read = read_file(path);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), std::errc::invalid_argument) << name << ": " << read.error().message();
    const auto written = write_file(path, "x");
    EXPECT_TRUE(written == std::errc::invalid_argument || written == std::errc::no_such_device_or_address ||
                written == std::errc::is_a_directory || written == std::errc::permission_denied)
        << name << ": " << written.message();
  }
#ifdef _WIN32
  // A pipe whose server never answers: opening it does not wait, and it is not read.
  const std::wstring pipe = L"\\\\.\\pipe\\tevra-system-test-" + std::to_wstring(process_id());
  win32::Handle server(::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
  ASSERT_TRUE(server);
  EXPECT_EQ(read_file(pipe).error(), std::errc::invalid_argument);
#endif
}

TEST(Documents, AReadStopsOneBytePastItsLimitAndAWriteCutsTheFileFirst) {
  TempDir dir;
  const fs::path file = dir.path() / "f";
  ASSERT_EQ(write_file(file, "0123456789"), std::error_code());
  EXPECT_EQ(read_file(file, 4).value_or("?"), "01234");
  EXPECT_EQ(read_file(file, 10).value_or("?"), "0123456789");
  ASSERT_EQ(write_file(file, "ab", /*owner_only=*/true), std::error_code());
  EXPECT_EQ(read_file(file).value_or("?"), "ab");
  EXPECT_EQ(read_file(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST(Documents, AnExistingFileIsReadAndWrittenThroughOneHandleAndOnlyARegularFileOpens) {
  TempDir dir;
  const fs::path file = dir.path() / "take.wav";
  std::ofstream(file, std::ios::binary) << "0123456789";
  {
    auto opened = ExistingFile::open(file, ExistingFile::Access::read_write);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->size().value_or(0), 10u);
    EXPECT_EQ(opened->write_at(0, "HEAD"), std::error_code());
    EXPECT_EQ(opened->read().value_or("?"), "HEAD456789");
    EXPECT_EQ(opened->read(3).value_or("?"), "HEAD") << "one byte past the limit";
    EXPECT_EQ(opened->read_at(7, 2).value_or("?"), "78");
    EXPECT_EQ(opened->read_at(8, 5).value_or("?"), "89") << "as far as the file goes";
    EXPECT_EQ(opened->read_at(12, 5).value_or("?"), "");
    EXPECT_EQ(opened->close(), std::error_code());
  }
  auto reading = ExistingFile::open(file, ExistingFile::Access::read);
  ASSERT_TRUE(reading);
  EXPECT_NE(reading->write_at(0, "x"), std::error_code()) << "opened for reading only";
  EXPECT_EQ(reading->read().value_or("?"), "HEAD456789");
  EXPECT_EQ(ExistingFile::open(dir.path() / "missing", ExistingFile::Access::read).error(),
            std::errc::no_such_file_or_directory);
  for (const auto& [name, path] : not_files(dir.path())) {
    const auto opened = ExistingFile::open(path, ExistingFile::Access::read_write);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error(), std::errc::invalid_argument) << name << ": " << opened.error().message();
  }
}

TEST(Documents, AnExistingFileIsTheEntryItselfNeverWhatALinkPointsAt) {
  TempDir dir;
  const fs::path outside = dir.path() / "elsewhere.txt";
  std::ofstream(outside, std::ios::binary) << "not yours";
  std::error_code linked;
  fs::create_symlink(outside, dir.path() / "link.wav", linked);
  if (linked || !fs::is_symlink(dir.path() / "link.wav")) {
    // Making a link may take a right the account lacks (Windows without developer mode); Wine
    // makes none.
    GTEST_SKIP() << "no symbolic link can be made here: " << linked.message();
  }
  for (const auto access : {ExistingFile::Access::read, ExistingFile::Access::read_write}) {
    const auto opened = ExistingFile::open(dir.path() / "link.wav", access);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), std::errc::too_many_symbolic_link_levels) << opened.error().message();
  }
  EXPECT_EQ(contents_of(outside), "not yours");
}

TEST(Documents, OfTwoClaimsOfOneNameExactlyOneGetsIt) {
  TempDir dir;
  const fs::path file = dir.path() / "claimed";
  EXPECT_EQ(create_file_exclusively(file), std::error_code());
  EXPECT_EQ(create_file_exclusively(file), std::errc::file_exists);
  expect_owner_only(file);
  EXPECT_EQ(WriteFile::create_new(file).error(), std::errc::file_exists);
}

TEST(Documents, AWriterAppendsInOrderAndAPositionedWriteLeavesTheAppendPosition) {
  TempDir dir;
  auto writer = WriteFile::create_new(dir.path() / "take.wav");
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->is_open());
  ASSERT_TRUE(writer->append("HEAD----"));
  ASSERT_TRUE(writer->append("data"));
  ASSERT_TRUE(writer->write_at(4, "SIZE"));
  ASSERT_TRUE(writer->append("more"));
  ASSERT_TRUE(writer->close());
  EXPECT_FALSE(writer->is_open());
  EXPECT_EQ(contents_of(dir.path() / "take.wav"), "HEADSIZEdatamore");
  expect_owner_only(dir.path() / "take.wav");
}

TEST(Documents, APrivateFolderIsMadeForItsUserAndAFileInItsPlaceIsRefused) {
  TempDir dir;
  const fs::path folder = dir.path() / "a" / "b";
  ASSERT_TRUE(ensure_private_folder(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  expect_private_folder(folder);
  ASSERT_TRUE(ensure_private_folder(folder)) << "an existing one of this user is kept";
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(ensure_private_folder(dir.path() / "file"));
  auto temp = private_temp_folder("tevra-system-test");
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_TRUE(fs::is_directory(*temp));
  expect_private_folder(*temp);
  EXPECT_EQ(private_temp_folder("tevra-system-test").value_or(fs::path()), *temp);
  fs::remove(*temp);
}

// ---- Child processes ----

// The helper is built beside this test program (its name comes from the build).
fs::path helper() {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path program(std::wstring(self, n));
#else
  const fs::path program = fs::read_symlink("/proc/self/exe");
#endif
  return program.parent_path() / u8(TEVRA_CHILD_HELPER);
}

// The process `pid` has ended, within a limit (a zombie nobody reaps counts as ended).
bool process_ended(std::uint32_t pid) {
#ifdef _WIN32
  win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process) return true;
  return ::WaitForSingleObject(process.get(), 30000) == WAIT_OBJECT_0;
#else
  return eventually([pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'Z';
  });
#endif
}

TEST(Children, ArgumentsReachTheChildAsTheyWereGivenAndItsOutputLandsInTheFile) {
  TempDir dir;
  const std::vector<std::string> args{"plain", "two words", "", "quote\"inside", "trailing\\", "a\\\\b\\\"c",
                                      "été Hélène", "tab\there", "\\\\server\\share\\"};
  std::vector<std::string> said{"say"};
  said.insert(said.end(), args.begin(), args.end());
  const fs::path output = dir.path() / u8("sortie é.txt");
  auto child = start_child({text_of(helper()), said, output});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ((*child)->wait().value_or(-1), 0);
  std::string expected;
  for (const auto& arg : args) expected += arg + '\n';
  std::string got = contents_of(output);
  std::erase(got, '\r');  // the child's C runtime may write text lines the Windows way
  EXPECT_EQ(got, expected);
  expect_owner_only(output);
}

// Text handed through the environment reaches the child as it was, whatever it holds, beside what
// it inherits; its error stream lands apart from its output when asked.
TEST(Children, VariablesReachTheChildAsDataAndItsErrorsLandApart) {
  TempDir dir;
  const fs::path output = dir.path() / "out.txt";
  const fs::path errors = dir.path() / "err.txt";
  ChildCommand command{text_of(helper()), {"env", "TEVRA_GIVEN", "PATH", "TEVRA_NEVER_SET"}, output};
  command.error_output = errors;
  command.environment = {{"TEVRA_GIVEN", "C:\\Users\\Hélène\\'; Remove-Item * \"quoted\" $env:x"}};
  auto child = start_child(command);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ((*child)->wait().value_or(-1), 0);
  std::string got = contents_of(output);
  std::erase(got, '\r');
  const auto lines = [&] {
    std::vector<std::string> out;
    std::string line;
    for (char c : got) {
      if (c == '\n') out.push_back(std::exchange(line, {}));
      else line += c;
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 3u) << got;
  EXPECT_EQ(lines[0], command.environment[0].second);
  EXPECT_NE(lines[1], "-") << "the inherited environment is kept";
  EXPECT_EQ(lines[2], "-");

  ChildCommand complaint{text_of(helper()), {"complain", "Accès refusé"}, output};
  complaint.error_output = errors;
  auto complained = start_child(complaint);
  ASSERT_TRUE(complained) << complained.error();
  EXPECT_EQ((*complained)->wait().value_or(-1), 1);
  EXPECT_EQ(contents_of(output), "");
  std::string said = contents_of(errors);
  std::erase(said, '\r');
  EXPECT_EQ(said, "Accès refusé\n");
}

TEST(Children, AnExitCodeIsReadAndAMissingProgramIsAFailure) {
  auto child = start_child({text_of(helper()), {"exit", "3"}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ((*child)->wait().value_or(-1), 3);
  EXPECT_EQ((*child)->try_wait().value_or(std::nullopt), std::optional<int>(3));
  EXPECT_TRUE((*child)->kill()) << "a child that ended is left";
  EXPECT_FALSE(start_child({"tevra-no-such-program", {}}));
}

// A child past its time limit is killed, or dropped while it runs, with what it started: a
// launcher's real program must not go on alone.
TEST(Children, AChildEndedBeforeItsTimeEndsWithWhatItStarted) {
  for (const bool by_drop : {false, true}) {
    SCOPED_TRACE(by_drop ? "dropped" : "killed");
    TempDir dir;
    const fs::path pid_file = dir.path() / "grandchild.pid";
    auto child = start_child({text_of(helper()), {"launch", text_of(pid_file)}});
    ASSERT_TRUE(child) << child.error();
    // Its number, once readable whole: under Wine the renamed file has been seen empty for a moment.
    std::string written;
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && !(written = contents_of(pid_file)).empty(); }))
        << "the grandchild did not start";
    const auto grandchild = static_cast<std::uint32_t>(std::stoul(written));
    EXPECT_EQ((*child)->try_wait().value_or(std::optional<int>(-1)), std::nullopt);
    if (by_drop) {
      child->reset();
    } else {
      ASSERT_TRUE((*child)->kill());
      EXPECT_EQ((*child)->wait().value_or(-1), 128 + 9);  // as a shell reports a SIGKILL
    }
    EXPECT_TRUE(process_ended(grandchild));
  }
}

// A token sealed for the store opens to itself, and on Windows the sealed text hides it. (Whether
// an altered sealed text is refused is DPAPI's own promise; Wine's opens one all the same.)
TEST(Secrets, ASealedSecretOpensToItselfAndAnUnsealedTextOpensAsItIs) {
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJkci5sZWZldnJlIn0.signé";
  auto sealed = seal_secret(token);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(open_secret(*sealed), token);
  EXPECT_EQ(open_secret("jeton-écrit-avant"), "jeton-écrit-avant");
#ifdef _WIN32
  EXPECT_TRUE(sealed->starts_with("dpapi:"));
  EXPECT_EQ(sealed->find(token), std::string::npos);
#endif
}

}  // namespace
}  // namespace tevra::platform::system
