// Tray icons, their images and the global shortcuts on the in-process shell.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/shell/control.hpp"
#include "platform/shell/shell.hpp"
#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::platform::shell::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps Windows from translating line ends inside the image. A file that cannot be
// opened gives an empty vector.
Bytes read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path icon_file(std::string_view name) {
  return std::filesystem::path(TEVRA_SOURCE_DIR) / "icons" / std::string(name);
}

// An ICO directory of one entry pointing at `image`.
Bytes ico_around(const Bytes& image, std::uint8_t side) {
  // Six header bytes (reserved, type 1 for an icon, one entry), then the start of the entry:
  // width, height, no palette, reserved, one plane, 32 bits per pixel. The multi-byte fields are
  // little-endian.
  Bytes out{0, 0, 1, 0, 1, 0, side, side, 0, 0, 1, 0, 32, 0};
  const auto size = static_cast<std::uint32_t>(image.size());
  // Lowest byte first: a size of 300, or 0x12C, is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  // The image starts at byte 22, right after the 6-byte header and the single 16-byte entry.
  for (std::uint8_t b : {22, 0, 0, 0}) out.push_back(b);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

// The 16 by 16 PNG inside one of the project's icons (its first image).
Bytes first_png(const Bytes& ico) {
  // The first entry starts at byte 6; its image size is 8 bytes in and its offset 12 bytes in,
  // hence 14 and 18.
  const std::uint32_t size = ico[14] | ico[15] << 8 | ico[16] << 16 | ico[17] << 24;
  const std::uint32_t offset = ico[18] | ico[19] << 8 | ico[20] << 16 | ico[21] << 24;
  return {ico.begin() + offset, ico.begin() + offset + size};
}

TEST(ImageTest, AnIconDecodesToItsLargestImage) {
  const auto image = load_image_file(icon_file("tray-recording.ico"));
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 32u);
  ASSERT_EQ(image->rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(image->rgba[3], 0) << "a transparent corner";
  // Row 16, column 16 at four bytes a pixel: (16 * 32 + 16) * 4 = 2112, with the alpha at 2115. As
  // index 3 above is the alpha of the top left pixel, the two checks together rule out an image
  // that is wholly transparent or wholly opaque.
  const std::size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(image->rgba[centre + 3], 255);
  const auto paused = load_image_file(icon_file("tray-paused.ico"));
  ASSERT_TRUE(paused.has_value());
  EXPECT_NE(*paused, *image);
}

TEST(ImageTest, APngDecodesAsItIsAndBrokenFilesFailNamingThem) {
  const auto png = first_png(read_bytes(icon_file("tray-active.ico")));
  const auto direct = decode_image(png, "a.png");
  ASSERT_TRUE(direct.has_value()) << direct.error();
  EXPECT_EQ(direct->width, 16u);
  // Compares the whole result, so the ICO wrapping may change neither the size nor a pixel.
  EXPECT_EQ(decode_image(ico_around(png, 16), "wrapped.ico"), direct);

  struct Case {
    Bytes bytes;
    std::string error_start;
  };
  // Forty bytes keep the 8-byte signature and the 25-byte header chunk, so the data is still
  // recognised as PNG and fails later, in decoding, with a different message.
  Bytes truncated_png(png.begin(), png.begin() + 40);
  // Sixty-four equal bytes carry no PNG signature, so the directory is valid but its only image is
  // of a kind the decoder does not take.
  Bytes bitmap_ico = ico_around(Bytes(64, 0x28), 16);
  // Announces three entries, which need 48 bytes, and stops two bytes into the first.
  Bytes short_directory{0, 0, 1, 0, 3, 0, 16, 16};
  const Case cases[] = {
      {{}, "the image x is neither a PNG nor an ICO file"},
      {{'G', 'I', 'F', '8', '9', 'a'}, "the image x is neither a PNG nor an ICO file"},
      {truncated_png, "the image x cannot be decoded: "},
      {bitmap_ico, "the icon x holds no image stored as PNG"},
      {short_directory, "the icon x has no valid image directory"},
      {ico_around(truncated_png, 16), "the image x cannot be decoded: "},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_image(c.bytes, "x");
    ASSERT_FALSE(decoded.has_value()) << c.error_start;
    // Only the start is compared, since what follows the colon in a decoding failure is the
    // decoder's own text.
    EXPECT_TRUE(decoded.error().starts_with(c.error_start)) << decoded.error();
  }
  EXPECT_TRUE(load_image_file("/nonexistent/icon.ico").error().starts_with("the image /nonexistent/icon.ico cannot be read: "));
}

TEST(TrayShellTest, TraysAreFoundByIdAndTheirMenuEventsComeOnTheMainThread) {
  auto app = build_app();
  app.start();
  const auto handle = app.handle();
  std::vector<std::string> chosen;
  std::thread::id chosen_on;
  TrayConfig config{.id = "main", .icon = Image{1, 1, {0, 0, 0, 255}}, .menu = {{"a", "A"}, {"b", "B", false}}};
  // Writes to the test's locals without a lock, which holds only because menu events run on the
  // main thread, the one that also reads them.
  config.on_menu_event = [&](const AppHandle&, const std::string& id) {
    chosen.push_back(id);
    chosen_on = std::this_thread::get_id();
  };
  ASSERT_TRUE(handle.create_tray(config).has_value());
  EXPECT_EQ(handle.create_tray(config).error(), "a tray icon `main` already exists");
  // The menu is checked before a tray is made: duplicate and empty item ids are refused with the
  // offending item named.
  EXPECT_EQ(handle.create_tray({.id = "x", .menu = {{"a", "A"}, {"a", "B"}}}).error(), "the menu item id `a` is used twice");
  EXPECT_EQ(handle.create_tray({.id = "y", .menu = {{"", "A"}}}).error(), "the menu item `A` has no id");

  auto tray = handle.tray_by_id("main");
  ASSERT_TRUE(tray.has_value());
  EXPECT_FALSE(handle.tray_by_id("other").has_value());
  // An empty image clears the icon but leaves the tray in place, as the lookup on the next line
  // shows.
  ASSERT_TRUE(tray->set_icon(std::nullopt).has_value());
  EXPECT_FALSE(control::tray(handle, "main")->icon.has_value());

  EXPECT_TRUE(control::click_tray_menu_item(handle, "main", "a").has_value());
  EXPECT_FALSE(control::click_tray_menu_item(handle, "main", "b").has_value()) << "disabled";
  EXPECT_FALSE(control::click_tray_menu_item(handle, "main", "c").has_value());
  // From another thread the click succeeds once it is queued. Joining before the count is read
  // makes the result certain: the one entry so far is the click made on the main thread, which ran
  // at once.
  std::thread([&] { EXPECT_TRUE(control::click_tray_menu_item(handle, "main", "a").has_value()); }).join();
  EXPECT_EQ(chosen.size(), 1u) << "queued for the main thread";
  app.pump();
  EXPECT_EQ(chosen, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(chosen_on, std::this_thread::get_id());

  // Makes creation fail with this text, which must reach the caller unchanged.
  control::fail_tray_creation(handle, "no notification area");
  EXPECT_EQ(handle.create_tray({.id = "z"}).error(), "no notification area");
}

TEST(TrayShellTest, AShortcutIsRegisteredOnceAndItsHandlerHearsPressAndRelease) {
  auto app = build_app();
  app.start();
  const auto handle = app.handle();
  const Shortcut s{.control = true, .alt = true, .key = 'C'};
  EXPECT_EQ(s.text(), "Ctrl+Alt+C");
  std::vector<ShortcutState> heard;
  ASSERT_TRUE(handle.register_global_shortcut(s, [&](const AppHandle&, const Shortcut& got, ShortcutState state) {
    EXPECT_EQ(got, s);
    heard.push_back(state);
  }).has_value());
  // The refused second registration passes an empty handler; the first handler must stay in place,
  // since the presses below still reach it.
  EXPECT_EQ(handle.register_global_shortcut(s, {}).error(), "the shortcut Ctrl+Alt+C is already registered");
  // Modifiers without a key are no shortcut.
  EXPECT_FALSE(handle.register_global_shortcut({.control = true}, {}).has_value());
  EXPECT_TRUE(control::use_shortcut(handle, s, ShortcutState::Pressed));
  EXPECT_TRUE(control::use_shortcut(handle, s, ShortcutState::Released));
  // The match is exact: Alt+C does not trigger Ctrl+Alt+C, and heard keeps just its two entries.
  EXPECT_FALSE(control::use_shortcut(handle, {.alt = true, .key = 'C'}, ShortcutState::Pressed));
  EXPECT_EQ(heard, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

}  // namespace
}  // namespace tevra::platform::shell::test
