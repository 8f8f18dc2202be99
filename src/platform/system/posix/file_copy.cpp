#include "platform/system/file_copy.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tevra::platform::system {

namespace {

// Transparent huge pages come in 2 MiB: a region aligned to that size and asked for with
// MADV_HUGEPAGE is filled a huge page per fault where the system allows it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a file is copied into ordinary pages: a huge page would cost more than it saves.
constexpr std::size_t kHugeCopyFrom = std::size_t{1} << 20;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A readable and writable region of at least `bytes`, aligned to a huge page for a large copy.
// Returns the region and its size, or nothing with errno set.
std::pair<void*, std::size_t> map_region(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (bytes < kHugeCopyFrom) {
    const std::size_t size = round_up(bytes, page);
    void* region = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return {nullptr, 0};
    return {region, size};
  }
  const std::size_t size = round_up(bytes, kHugePage);
  // One huge page more than needed, so that an aligned start lies inside; the rest is given back.
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return {nullptr, 0};
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const std::size_t tail = start + size + kHugePage - (aligned + size); tail > 0)
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* region = reinterpret_cast<void*>(aligned);
  // Advice only: where huge pages are off, the copy is made of ordinary pages.
  (void)::madvise(region, size, MADV_HUGEPAGE);
  return {region, size};
}

}  // namespace

void FileCopy::release() noexcept {
  if (region_ != nullptr) ::munmap(region_, region_bytes_);
  region_ = nullptr;
  region_bytes_ = 0;
  data_ = nullptr;
  size_ = 0;
}

std::expected<FileCopy, std::error_code> read_file_copy(const std::filesystem::path& file, std::uint64_t max_bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const auto stated = static_cast<std::uint64_t>(st.st_size);
  if (stated > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  // One byte more than the stated size: a file that grew since is seen, never cut short.
  const auto capacity = static_cast<std::size_t>(stated) + 1;
  const auto [region, region_bytes] = map_region(capacity);
  if (region == nullptr) return std::unexpected(last_error());
  FileCopy copy;
  copy.region_ = region;
  copy.region_bytes_ = region_bytes;
  copy.data_ = static_cast<char*>(region);
  std::size_t filled = 0;
  while (filled < capacity) {
    const ssize_t n = ::read(fd, copy.data_ + filled, capacity - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled == capacity) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  copy.size_ = filled;
  // The pages past the copy's last go back: a huge page there is split, the rest stays whole.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (const std::size_t used = round_up(std::max<std::size_t>(filled, 1), page); used < region_bytes) {
    if (::munmap(copy.data_ + used, region_bytes - used) == 0) copy.region_bytes_ = used;
  }
  return copy;
}

}  // namespace tevra::platform::system
