// Images for tray icons, decoded by libpng (PNG files, and ICO files whose images are stored as
// PNG, as icons made for current systems are), and the names of key combinations.
#include "platform/shell/tray.hpp"

#include <png.h>

#include <array>

#include <fmt/core.h>
#include "platform/system/documents.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::shell {

// Turns image bytes into RGBA pixels along one path: load_image_file reads a file within the size
// limit and hands it to decode_image, which picks the format from the leading bytes. An ICO is
// narrowed down to one embedded PNG, so decode_png is where pixels get made. Failures come back as
// texts naming the image. No state is kept between calls, and Shortcut::text and check_image stand
// apart from this path.
std::string Shortcut::text() const {
  std::string out;
  if (control) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (super) out += "Super+";
  out.push_back(key);
  return out;
}

bool is_png(std::span<const std::uint8_t> bytes) {
  constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size test comes first: std::equal would read past the end of a shorter input.
  return bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

Result<void> check_image(const Image& image) {
  // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits, and an empty buffer
  // would then pass.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (image.rgba.size() != pixels * 4) {
    return std::unexpected(fmt::format("the image of {}x{} pixels holds {} bytes, not {}", image.width, image.height,
                                       image.rgba.size(), pixels * 4));
  }
  return {};
}

namespace {

// Sides beyond this are refused before any pixel memory is taken.
constexpr std::uint32_t kImageSideLimit = 4096;
constexpr std::size_t kIcoHeaderSize = 6;
constexpr std::size_t kIcoEntrySize = 16;

// Little-endian, so the bytes 34 12 (hex) give 0x1234. The caller makes sure that at + size lies
// within b, and size is at most 4.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return value;
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes, std::string_view name) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
    return std::unexpected(fmt::format("the image {} cannot be decoded: {}", name, png.message));
  }
  if (png.width == 0 || png.height == 0 || png.width > kImageSideLimit || png.height > kImageSideLimit) {
    // The header read left libpng holding state, which finishing the read would have released;
    // leaving early has to free it.
    png_image_free(&png);
    return std::unexpected(fmt::format("the image {} is {}x{} pixels, beyond what an icon may be", name, png.width, png.height));
  }
  // Set before PNG_IMAGE_SIZE, which computes the buffer from it: 4 bytes a pixel, at most 64 MiB
  // at the side limit.
  png.format = PNG_FORMAT_RGBA;
  Image image{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  if (png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) == 0) {
    const std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(fmt::format("the image {} cannot be decoded: {}", name, message));
  }
  return image;
}

// The largest PNG-stored image of an ICO file.
Result<Image> decode_ico(std::span<const std::uint8_t> bytes, std::string_view name) {
  const std::size_t count = le(bytes, 4, 2);
  // Covers the whole directory, so the loop reads entries unchecked: 2 images need 6 + 2 * 16 = 38
  // bytes.
  if (count == 0 || bytes.size() < kIcoHeaderSize + count * kIcoEntrySize) {
    return std::unexpected(fmt::format("the icon {} has no valid image directory", name));
  }
  std::optional<std::span<const std::uint8_t>> best;
  std::uint32_t best_area = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kIcoHeaderSize + i * kIcoEntrySize;
    // A side is stored in one byte, where 0 means 256.
    const std::uint32_t width = bytes[entry] == 0 ? 256 : bytes[entry];
    const std::uint32_t height = bytes[entry + 1] == 0 ? 256 : bytes[entry + 1];
    const std::size_t size = le(bytes, entry + 8, 4);
    const std::size_t offset = le(bytes, entry + 12, 4);
    // Subtracting avoids a sum that could wrap. In 100 bytes, offset 90 with size 20 is skipped,
    // as only 10 remain.
    if (offset > bytes.size() || size > bytes.size() - offset) continue;
    const auto data = bytes.subspan(offset, size);
    if (!is_png(data)) continue;  // a bitmap-stored image: not read here
    // Areas come from the directory, not from the PNG itself; on a tie the earlier entry stays.
    if (!best || width * height > best_area) {
      best = data;
      best_area = width * height;
    }
  }
  if (!best) return std::unexpected(fmt::format("the icon {} holds no image stored as PNG", name));
  return decode_png(*best, name);
}

}  // namespace

Result<Image> decode_image(std::span<const std::uint8_t> bytes, std::string_view name) {
  if (is_png(bytes)) return decode_png(bytes, name);
  // Reserved word 0, then type 1 for icons; the size test keeps these reads and decode_ico's count
  // in range.
  if (bytes.size() >= kIcoHeaderSize && le(bytes, 0, 2) == 0 && le(bytes, 2, 2) == 1) return decode_ico(bytes, name);
  return std::unexpected(fmt::format("the image {} is neither a PNG nor an ICO file", name));
}

Result<Image> load_image_file(const std::filesystem::path& file) {
  // Through the one file reader: a FIFO or a device in the icon's place would hold the caller.
  auto read = system::read_file(file, kImageFileLimit);
  if (!read) return std::unexpected(fmt::format("the image {} cannot be read: {}", path_to_utf8(file), read.error().message()));
  if (read->size() > kImageFileLimit) return std::unexpected(fmt::format("the image {} is too large", path_to_utf8(file)));
  const auto* data = reinterpret_cast<const std::uint8_t*>(read->data());
  return decode_image(std::span<const std::uint8_t>(data, read->size()), path_to_utf8(file));
}

}  // namespace tevra::platform::shell
