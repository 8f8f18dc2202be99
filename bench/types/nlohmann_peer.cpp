// nlohmann's two ways into the records: its DOM parse plus a hand conversion, and its SAX reader.

#include <cstdint>
#include <map>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "bench/types/peers.hpp"

namespace tevra::bench_records {
namespace {

Items convert(const nlohmann::ordered_json& v) {
  Items out;
  out.reserve(v.size());
  for (const auto& e : v) {
    Item item;
    item.id = e.at("id").get<std::uint64_t>();
    item.name = e.at("name").get<std::string>();
    item.score = e.at("score").get<double>();
    item.active = e.at("active").get<bool>();
    if (const auto& note = e.at("note"); !note.is_null()) item.note = note.get<std::string>();
    for (const auto& tag : e.at("tags")) item.tags.push_back(tag.get<std::string>());
    item.delta = e.at("delta").get<std::int32_t>();
    out.push_back(std::move(item));
  }
  return out;
}

// nlohmann's SAX events straight into the records, as a hand-written reader would do it.
class ItemListSax {
 public:
  using Json = nlohmann::json;
  Items items;

  bool null() { return take_null(); }
  bool boolean(bool b) {
    if (field_ != Field::active) return fail();
    item().active = b;
    return true;
  }
  bool number_integer(Json::number_integer_t v) { return integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return integer(v); }
  bool number_float(Json::number_float_t v, const std::string&) {
    if (field_ != Field::score) return fail();
    item().score = v;
    return true;
  }
  bool string(std::string& s) {
    if (in_tags_) {
      item().tags.push_back(std::move(s));
      return true;
    }
    if (field_ == Field::name) item().name = std::move(s);
    else if (field_ == Field::note) item().note = std::move(s);
    else return fail();
    return true;
  }
  bool binary(Json::binary_t&) { return fail(); }
  bool start_object(std::size_t) {
    if (depth_ != 1) return fail();
    ++depth_;
    items.emplace_back();
    return true;
  }
  bool key(std::string& k) {
    static const std::map<std::string, Field, std::less<>> fields{
        {"id", Field::id},         {"name", Field::name}, {"score", Field::score}, {"active", Field::active},
        {"note", Field::note},     {"tags", Field::tags}, {"delta", Field::delta}};
    const auto found = fields.find(k);
    field_ = found == fields.end() ? Field::other : found->second;
    return field_ != Field::other;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ != 2 || field_ != Field::tags) return fail();
    in_tags_ = true;
    return true;
  }
  bool end_array() {
    if (in_tags_) in_tags_ = false;
    else depth_ = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Field { other, id, name, score, active, note, tags, delta };
  Item& item() { return items.back(); }
  // A signed or an unsigned integer, into the member that takes it.
  template <class Integer>
  bool integer(Integer v) {
    if (field_ == Field::id && std::is_unsigned_v<Integer>) {
      item().id = static_cast<std::uint64_t>(v);
      return true;
    }
    if (field_ == Field::delta) {
      if (!std::in_range<std::int32_t>(v)) return fail();
      item().delta = static_cast<std::int32_t>(v);
      return true;
    }
    if (field_ == Field::score) {
      item().score = static_cast<double>(v);
      return true;
    }
    return fail();
  }
  bool take_null() { return field_ == Field::note; }
  static bool fail() { return false; }
  int depth_ = 0;
  bool in_tags_ = false;
  Field field_ = Field::other;
};

std::optional<std::vector<Item>> read_with_sax(const std::string& text) {
  ItemListSax sax;
  if (!nlohmann::json::sax_parse(text, &sax)) return std::nullopt;
  return std::move(sax.items);
}

}  // namespace

std::optional<Items> nlohmann_dom_read_list(const std::string& text) {
  return convert(nlohmann::ordered_json::parse(text));
}

std::optional<Items> nlohmann_sax_read_list(const std::string& text) { return read_with_sax(text); }

std::size_t nlohmann_parse_ordered(const std::string& text) { return nlohmann::ordered_json::parse(text).size(); }

std::size_t nlohmann_parse_map(const std::string& text) { return nlohmann::json::parse(text).size(); }

bool engine_value_is_nlohmanns(const std::string& text) {
  const auto value = json::from_text<nlohmann::ordered_json>(text);
  return value && *value == nlohmann::ordered_json::parse(text);
}

}  // namespace tevra::bench_records
