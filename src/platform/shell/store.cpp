#include "platform/shell/store.hpp"


#include <fmt/core.h>

#include "platform/system/documents.hpp"
#include "platform/system/system.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::shell {

namespace fs = std::filesystem;

namespace {
// A store holds a few tokens and settings; a larger file is not read.
constexpr std::uint64_t kStoreFileLimit = 16ull * 1024 * 1024;

bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// The object a store file holds; a missing file is an empty store. A file that does not hold a
// JSON object is refused, not replaced: its contents stay on disk.
std::expected<tevra::Json, std::string> read_store_file(const fs::path& file) {
  tevra::Json entries = tevra::Json::object();
  std::error_code error;
  if (fs::exists(file, error)) {
    auto text = system::read_whole_file(file, kStoreFileLimit);
    if (!text) return std::unexpected(fmt::format("cannot read the store {}: {}", path_to_utf8(file), text.error()));
    entries = tevra::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (entries.is_discarded() || !entries.is_object()) {
      return std::unexpected(fmt::format("the store {} does not hold a JSON object", path_to_utf8(file)));
    }
  } else if (error) {
    return std::unexpected(fmt::format("cannot read the store {}: {}", path_to_utf8(file), error.message()));
  }
  return entries;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& file, std::string_view bytes) {
  return system::replace_file_atomically(file, bytes);
}

Store::Store(fs::path file, Json entries) : file_(std::move(file)), entries_(std::move(entries)) {}

std::optional<tevra::Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return *found;
}

void Store::set(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(value);
}

bool Store::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  return entries_.erase(key) > 0;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(key);
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : entries_.items()) out.push_back(key);
  return out;
}

tevra::Json Store::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  entries_ = Json::object();
}

std::expected<void, std::string> Store::reload() {
  auto entries = read_store_file(file_);
  if (!entries) return std::unexpected(entries.error());
  std::lock_guard lock(mutex_);
  entries_ = std::move(*entries);
  return {};
}

std::expected<void, std::string> Store::save() const {
  // One save at a time, so that the file ends with the newest contents.
  static std::mutex save_order;
  std::lock_guard order(save_order);
  std::string text;
  try {
    std::lock_guard lock(mutex_);
    // A value from a page may hold bytes that are not UTF-8: written replaced, the file stays
    // one that the next start can read.
    text = entries_.dump(2, ' ', false, tevra::Json::error_handler_t::replace);
  } catch (const std::exception& error) {
    return std::unexpected(fmt::format("cannot write the store {}: {}", path_to_utf8(file_), error.what()));
  }
  const fs::path folder = file_.parent_path();
  if (auto made = system::ensure_private_folder(folder, system::FolderPlace::Own); !made) {
    return std::unexpected(fmt::format("cannot create the folder {}: {}", path_to_utf8(folder), made.error()));
  }
  if (auto written = write_file_atomically(file_, text); !written) return written;
  // Saves are serialised, so any temporary file left now is one a killed write left: it may hold
  // values just erased (tokens), so it goes.
  system::remove_stale_temporaries(file_);
  return {};
}

StoreCollection::StoreCollection(std::function<std::optional<fs::path>()> folder) : folder_(std::move(folder)) {}

std::expected<std::shared_ptr<Store>, std::string> StoreCollection::open(const std::string& name) {
  if (!is_plain_file_name(name)) return std::unexpected(fmt::format("invalid store name {}", name));
  std::lock_guard lock(mutex_);
  if (const auto found = stores_.find(name); found != stores_.end()) return found->second;
  const auto folder = folder_ ? folder_() : std::nullopt;
  if (!folder) return std::unexpected(fmt::format("no application-data folder for the store {}", name));
  const fs::path file = *folder / name;
  // A write killed half-way leaves its temporary file, holding what the store held then.
  system::remove_stale_temporaries(file);

  auto entries = read_store_file(file);
  if (!entries) return std::unexpected(entries.error());
  auto store = std::make_shared<Store>(file, std::move(*entries));
  stores_.emplace(name, store);
  return store;
}

}  // namespace tevra::platform::shell
