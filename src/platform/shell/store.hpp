#pragma once
// The persisted key-value store: one JSON object per store file, one shared in-memory instance
// per store name. Files live in the application's folder under the local application-data folder,
// are written by atomic replacement and are readable by their owner only.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocabulary/json.hpp"

namespace tevra::platform::shell {

class Store {
 public:
  // `entries` is a JSON object.
  Store(std::filesystem::path file, Json entries);

  std::optional<Json> get(const std::string& key) const;
  void set(const std::string& key, Json value);
  // True when the key was there.
  bool erase(const std::string& key);
  bool has(const std::string& key) const;
  std::vector<std::string> keys() const;
  // The whole store as one JSON object, keys in insertion order.
  Json entries() const;
  void clear();
  // Replaces the values by what the file holds now (an empty store when it is missing); on
  // failure the values are kept.
  std::expected<void, std::string> reload();
  // Writes the store to its file by atomic replacement, owner-only, then removes the temporary
  // files a killed write of this store left (they may hold values erased since).
  std::expected<void, std::string> save() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json entries_;  // always an object
};

class StoreCollection {
 public:
  // `folder` gives the folder of the store files when a store is first opened; nothing when it
  // is unknown.
  explicit StoreCollection(std::function<std::optional<std::filesystem::path>()> folder);

  // The shared instance of the store `name`, loading its file on first use (a missing file is an
  // empty store) and removing the temporary files a killed write left beside it. The name is a
  // plain file name: no folder part, not "." or "..".
  std::expected<std::shared_ptr<Store>, std::string> open(const std::string& name);

 private:
  std::function<std::optional<std::filesystem::path>()> folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>> stores_;
};

// Writes `bytes` to `file` by atomic replacement (system::replace_file_atomically): a temporary
// owner-only file in the same folder, flushed to disk, moved over `file`, the folder flushed.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view bytes);

}  // namespace tevra::platform::shell
