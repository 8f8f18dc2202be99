#pragma once
// A large file read whole into memory of the program's own.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace tevra::platform::system {

// The bytes of a file, copied once into a region of their own that the system may back with
// large pages: a file of ten megabytes then costs a few page faults instead of one per 4 KiB,
// and another process that rewrites the file later changes nothing of the copy. The region
// starts on a page boundary. Move-only; the memory goes with the last owner.
class FileCopy {
 public:
  FileCopy() = default;
  FileCopy(FileCopy&& other) noexcept { *this = std::move(other); }
  FileCopy& operator=(FileCopy&& other) noexcept {
    if (this != &other) {
      release();
      region_ = std::exchange(other.region_, nullptr);
      region_bytes_ = std::exchange(other.region_bytes_, 0);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  FileCopy(const FileCopy&) = delete;
  FileCopy& operator=(const FileCopy&) = delete;
  ~FileCopy() { release(); }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  friend std::expected<FileCopy, std::error_code> read_file_copy(const std::filesystem::path& file,
                                                                 std::uint64_t max_bytes);
  // Gives the region back to the system (each system's own call).
  void release() noexcept;

  void* region_ = nullptr;
  std::size_t region_bytes_ = 0;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The whole of the regular file `file` (a link is followed, as any reader of the program's own
// files does), or the system's error: std::errc::invalid_argument for what is not a regular file,
// std::errc::file_too_large for a file of more than `max_bytes`, and
// std::errc::resource_unavailable_try_again for one that grew while it was read.
std::expected<FileCopy, std::error_code> read_file_copy(const std::filesystem::path& file, std::uint64_t max_bytes);

}  // namespace tevra::platform::system
