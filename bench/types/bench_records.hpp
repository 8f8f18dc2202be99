#pragma once
// The records the reading and writing benchmarks take: a 1 MiB list of consultation items, with
// accents, escaped quotes, optional notes and reals of every length.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/json/record.hpp"

namespace tevra::bench_records {

namespace json = types::json;

struct Item {
  std::uint64_t id = 0;
  std::string name;
  double score = 0.0;
  bool active = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::int32_t delta = 0;
  static constexpr auto json_record() {
    return json::record("Item", json::member("id", &Item::id), json::member("name", &Item::name),
                        json::member("score", &Item::score), json::member("active", &Item::active),
                        json::member("note", &Item::note), json::member("tags", &Item::tags),
                        json::member("delta", &Item::delta));
  }
  bool operator==(const Item&) const = default;
};

// As many items as make a text of 1 MiB (6,166 of them).
inline const std::vector<Item>& list_items() {
  static const std::vector<Item> items = [] {
    std::vector<Item> out;
    std::size_t size = 2;
    for (std::uint64_t i = 0; size < (std::size_t{1} << 20); ++i) {
      Item item{i * 7919,
                "Compte rendu de consultation n°" + std::to_string(i),
                static_cast<double>(i) / 7.0,
                i % 3 == 0,
                i % 2 ? std::optional<std::string>("patient \"suivi\" depuis " + std::to_string(2000 + i % 25))
                      : std::nullopt,
                {"cardiologie", "tag" + std::to_string(i % 50)},
                -static_cast<std::int32_t>(i % 1000)};
      size += json::to_text(item).size() + 1;
      out.push_back(std::move(item));
    }
    return out;
  }();
  return items;
}

inline const std::string& list_text() {
  static const std::string text = json::to_text(list_items());
  return text;
}

}  // namespace tevra::bench_records
