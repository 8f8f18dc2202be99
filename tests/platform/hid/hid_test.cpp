/*
 * Exercises the system's HID library once, then a scripted one whose devices, input and failures
 * the test sets up. Scripted devices are named by path: attach comes first, open_path gives a
 * handle, and what is queued or made to fail for that path shows up in the handle's reads and
 * writes. Both return a count or an error text, and a read that times out gives 0, not an error.
 */
#include "platform/hid/control.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/hid/hid.hpp"

namespace tevra::platform::hid {
namespace {

using namespace std::chrono_literals;

// No HID device can be attached to this machine: the real library answers, with nothing of ours.
TEST(SystemHidTest, EnumeratesWithoutFailingAndRefusesAPathThatIsNotThere) {
  auto hid = system_hid();
  auto devices = hid->enumerate();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  // Devices of this machine may be listed; only the vendor number used by the scripted tests must
  // be absent.
  for (const auto& d : *devices) EXPECT_NE(d.vendor_id, 0x0911) << d.path;
  auto opened = hid->open_path("/dev/hidraw-does-not-exist");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
}

HidDeviceInfo collection(std::string path) {
  return {std::move(path), 0x0911, 0x0C1D, 0xFFA0, 1, 0, "Maker", std::nullopt};
}

// Each read takes one queued step, in order: the report's 3 bytes, the time-out, then the failure.
TEST(ScriptedHidTest, ReadsGiveQueuedInputInOrderThenTimeOut) {
  control::ScriptedHid hid;
  hid.attach(collection("a"));
  auto handle = hid.open_path("a");
  ASSERT_TRUE(handle.has_value());
  hid.queue_report("a", {1, 2, 3});
  hid.queue_timeout("a");
  hid.queue_read_failure("a", "boom");
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_EQ((*handle)->read(buffer, 100ms), 3u);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ((*handle)->read(buffer, 100ms), 0u);
  EXPECT_EQ((*handle)->read(buffer, 100ms).error(), "boom");
  EXPECT_EQ((*handle)->read(buffer, 1ms), 0u);  // nothing queued: the time-out
}

TEST(ScriptedHidTest, AReadWaitingForInputWakesWhenItIsQueued) {
  control::ScriptedHid hid;
  hid.attach(collection("a"));
  auto handle = hid.open_path("a");
  std::thread feeder([&] { hid.queue_report("a", {7}); });
  std::array<std::uint8_t, 64> buffer{};
  std::size_t got = 0;
  // A read may time out before the feeder has queued anything, so up to 100 reads of 100 ms are
  // tried, about 10 seconds in all.
  for (int i = 0; i < 100 && got == 0; ++i) got = (*handle)->read(buffer, 100ms).value_or(0);
  feeder.join();
  EXPECT_EQ(got, 1u);
}

TEST(ScriptedHidTest, UnpluggingKillsOpenHandlesAndReplugLetsNewOnesWork) {
  control::ScriptedHid hid;
  hid.attach(collection("a"));
  hid.attach(collection("b"));
  auto old = std::move(*hid.open_path("a"));
  const std::array<std::uint8_t, 2> report{0, 2};
  EXPECT_EQ(old->write(report), 2u);

  hid.unplug("a");
  EXPECT_EQ(hid.enumerate()->size(), 1u);
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_EQ(old->read(buffer, 1ms).error(), control::kDisconnectedText);
  EXPECT_EQ(old->write(report).error(), control::kDisconnectedText);
  EXPECT_EQ(hid.open_path("a").error(), control::kNoSuchDeviceText);

  hid.replug("a");
  const auto listed = *hid.enumerate();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].path, "a");  // plugged back last
  // Replugging does not revive a handle opened before the unplug; the path has to be opened again.
  EXPECT_EQ(old->read(buffer, 1ms).error(), control::kDisconnectedText);
  auto fresh = hid.open_path("a");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*fresh)->write(report), 2u);
  // The write refused while unplugged is not logged; the two entries come from old and fresh.
  EXPECT_EQ(hid.written(), (std::vector<control::WrittenReport>{{"a", {0, 2}}, {"a", {0, 2}}}));
  // A dead handle counts as open until it is destroyed.
  EXPECT_EQ(hid.open_handles("a"), 2u);
  old.reset();
  EXPECT_EQ(hid.open_handles("a"), 1u);
}

TEST(ScriptedHidTest, ScriptedFailuresOfTheLibraryOpensWritesAndReads) {
  control::ScriptedHid hid;
  hid.attach(collection("a"));
  hid.fail_library("no HID service");
  EXPECT_EQ(hid.enumerate().error(), "no HID service");
  EXPECT_EQ(hid.open_path("a").error(), "no HID service");
  hid.fail_library(std::nullopt);
  hid.fail_opens("a", "Permission denied");
  EXPECT_EQ(hid.open_path("a").error(), "Permission denied");
  hid.fail_opens("a", std::nullopt);
  auto handle = std::move(*hid.open_path("a"));
  hid.fail_writes("a", "write refused");
  const std::array<std::uint8_t, 1> report{0};
  EXPECT_EQ(handle->write(report).error(), "write refused");
  hid.fail_reads("a", "read refused");
  std::array<std::uint8_t, 64> buffer{};
  // Nothing is queued, yet the read reports the scripted failure instead of a time-out.
  EXPECT_EQ(handle->read(buffer, 100ms).error(), "read refused");
  EXPECT_TRUE(hid.written().empty());
}

}  // namespace
}  // namespace tevra::platform::hid
