#pragma once
// The record engine: declare a record once, read it from JSON text, from a stream of
// JSON values or from an ordered_json value, and write it as compact text or as an
// ordered_json value, all with the same rules and failure texts.
//
// ---------------------------------------------------------------------------------
// Declaring a record: a plain struct plus one static constexpr json_record() that
// names it and lists its members in declaration order (key order when written,
// element order of the array form).
//
//   #include "types/json/record.hpp"
//   namespace tevra::types {
//
//   enum class Colour { red, dark_blue };
//   // Enumerations: a json_enum overload beside the enum (found by argument lookup)
//   // giving each enumerator's string. Written as the string; read from the exact
//   // string or from a map with that one key and a null value.
//   constexpr auto json_enum(Colour) {
//     return json::enumeration<Colour>({{Colour::red, "red"}, {Colour::dark_blue, "dark-blue"}});
//   }
//
//   struct Part {
//     std::string label;                 // required string
//     double weight = 0.0;               // required real (an integer reads as real)
//     static constexpr auto json_record() {
//       return json::record("Part", json::member("label", &Part::label),
//                           json::member("weight", &Part::weight));
//     }
//   };
//
//   struct Widget {
//     std::string name;                          // required
//     std::optional<std::uint32_t> count;        // optional: null or absent is none
//     std::vector<Part> parts;                   // list of nested records
//     Colour colour = Colour::red;               // enumeration
//     std::uint64_t slot = 0;                    // unsigned; json::usize names it "usize"
//     std::string note;                          // defaulted: absent keeps "" (null refused)
//     std::optional<bool> flag;                  // optional, key left out when none
//     nlohmann::ordered_json extra;              // any JSON value (needs <nlohmann/json.hpp>)
//     static constexpr auto json_record() {
//       return json::record("Widget",
//           json::member("name", &Widget::name),
//           json::member("count", &Widget::count),
//           json::member("parts", &Widget::parts),
//           json::member("colour", &Widget::colour),
//           json::member("slot", &Widget::slot, json::usize),
//           json::member("note", &Widget::note, json::defaulted),
//           json::member("flag", &Widget::flag, json::omit_when_none),
//           json::member("extra", &Widget::extra));
//     }
//   };
//   }  // namespace tevra::types
//
// Required or optional follows from the C++ type: std::optional<X> is optional,
// everything else is required unless marked json::defaulted (then an absent key, or
// an array that ends before it, keeps the struct's default member value).
// Member types: std::string, bool, std::uint16_t/uint32_t/uint64_t, std::int32_t/
// int64_t, double, std::optional<X>, std::vector<X>, nested records, enumerations,
// nlohmann::ordered_json, std::monostate (an entry with no value: null). Mistakes (a repeated key, omit_when_none on a non-optional,
// defaulted on an optional) stop the build.
//
// Reading and writing (Result<T> = std::expected<T, std::string>; T is a record or
// any member type, e.g. std::vector<FormField> or std::optional<QueryParams>):
//   Result<Widget> w  = json::from_text<Widget>(text);    // whole text; texts end with
//                                                          // " at line L column C"
//   Result<Widget> w  = json::from_value<Widget>(value);  // const ordered_json&
//   std::string    s  = json::to_text(widget);            // compact text
//   ordered_json   v  = json::to_value(widget);           // needs <nlohmann/json.hpp>
//   json::ValueStream stream(frame);                       // several values in one text
//   while (auto item = stream.next<Widget>()) {            // nullopt: text ended
//     if (!*item) break;                                   // a failure ends the stream
//     use(**item);
//   }
//   Result<ordered_json> any = json::from_text<nlohmann::ordered_json>(text);  // checked
//                                                          // parse (depth limit, texts)
// ---------------------------------------------------------------------------------

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/json/sink.hpp"
#include "types/json/source.hpp"
#include "vocabulary/result.hpp"

namespace tevra::types::json {

// ---- declaration -----------------------------------------------------------------

struct Flags {
  unsigned bits = 0;
  friend constexpr Flags operator|(Flags a, Flags b) { return Flags{a.bits | b.bits}; }
  [[nodiscard]] constexpr bool has(Flags f) const { return (bits & f.bits) == f.bits && f.bits != 0; }
  friend constexpr bool operator==(Flags, Flags) = default;
};
inline constexpr Flags no_flags{0};
// Optional member: the key is left out of the written form when none.
inline constexpr Flags omit_when_none{1};
// Non-optional member that may be absent (object form) or missing at the end of the
// array form: it keeps its default value. Null is still refused.
inline constexpr Flags defaulted{2};
// Unsigned 64-bit member named "usize" (an index) in failure texts.
inline constexpr Flags usize{4};

template <class T, class M>
struct Member {
  using record_type = T;
  using value_type = M;
  std::string_view key;
  M T::*ptr;
  Flags flags;
};

template <class T, class M>
constexpr Member<T, M> member(std::string_view key, M T::*ptr, Flags flags = no_flags) {
  return Member<T, M>{key, ptr, flags};
}

template <class T, class... M>
struct RecordDesc {
  using record_type = T;
  static constexpr std::size_t size = sizeof...(M);
  std::string_view name;
  std::tuple<Member<T, M>...> members;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// Compile-time checks on a declaration; a failing check is not a constant
// expression, so the build stops at the offending record.
inline void declaration_error(const char*) {}

template <class M>
consteval bool member_ok(const M& m) {
  using V = typename M::value_type;
  if (m.key.empty()) return false;
  if (m.flags.has(omit_when_none) && !is_optional<V>::value) return false;
  if (m.flags.has(defaulted) && is_optional<V>::value) return false;
  return true;
}
}  // namespace detail

template <class T, class... M>
consteval RecordDesc<T, M...> record(std::string_view name, Member<T, M>... members) {
  static_assert(sizeof...(M) >= 1 && sizeof...(M) <= 64, "a record has 1 to 64 members");
  RecordDesc<T, M...> desc{name, std::tuple<Member<T, M>...>{members...}};
  std::array<std::string_view, sizeof...(M)> keys{members.key...};
  for (std::size_t a = 0; a < keys.size(); ++a)
    for (std::size_t b = a + 1; b < keys.size(); ++b)
      if (keys[a] == keys[b]) detail::declaration_error("a key is declared twice");
  if (!(detail::member_ok(members) && ...)) detail::declaration_error("a member's flags do not fit its type");
  return desc;
}

template <class E>
struct Variant {
  E value;
  std::string_view text;
};

template <class E, std::size_t N>
struct EnumDesc {
  std::array<Variant<E>, N> variants;
};

template <class E, std::size_t N>
consteval EnumDesc<E, N> enumeration(const Variant<E> (&variants)[N]) {
  static_assert(std::is_enum_v<E>);
  EnumDesc<E, N> desc{};
  for (std::size_t i = 0; i < N; ++i) {
    desc.variants[i] = variants[i];
    for (std::size_t j = 0; j < i; ++j)
      if (variants[j].text == variants[i].text || variants[j].value == variants[i].value)
        detail::declaration_error("an enumeration repeats a value or a string");
  }
  return desc;
}

template <class T>
concept Record = requires { T::json_record(); };
template <class E>
concept Enumeration = std::is_enum_v<E> && requires(E e) { json_enum(e); };

// ---- engine ----------------------------------------------------------------------

namespace detail {

template <class T>
inline constexpr auto desc_of = T::json_record();
template <class E>
inline constexpr auto enum_of = json_enum(E{});

// The "struct {Name}" and "struct {Name} with {N} element(s)" texts.
std::string struct_text(std::string_view name);
std::string struct_with_text(std::string_view name, std::size_t count);
std::string unknown_variant_text(std::string_view text, const std::string_view* names, std::size_t count);
std::string integer_text(std::uint64_t u);
std::string integer_text(std::int64_t i);
std::string real_text(double f);

template <class T, Flags F>
constexpr std::string_view type_word() {
  if constexpr (std::is_same_v<T, double>) {
    return "f64";
  } else if constexpr (std::is_unsigned_v<T>) {
    if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else if constexpr (F.has(usize)) return "usize";
    else return "u64";
  } else {
    if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  }
}

template <class T>
constexpr bool is_integer_member = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                   (sizeof(T) == 8 || sizeof(T) == 4 || (sizeof(T) == 2 && std::is_unsigned_v<T>));

// What a member expects, as failure texts name it.
template <class T, Flags F>
std::string expected_text() {
  if constexpr (is_optional<T>::value) {
    return expected_text<typename T::value_type, F>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (is_vector<T>::value) {
    return "a sequence";
  } else if constexpr (Record<T>) {
    return struct_text(desc_of<T>.name);
  } else if constexpr (Enumeration<T>) {
    return "string or map";
  } else {
    return std::string(type_word<T, F>());
  }
}

// Records a failure whose text `text()` is built only when the reader keeps failure texts.
template <class Src, class Text>
bool fail_with(Src& src, Text&& text) {
  if constexpr (std::is_same_v<Src, TextReader>) {
    if (!src.keeps_failure_texts()) return src.fail_quietly();
  }
  return src.fail(text());
}

template <class Src, class Text>
bool fail_type_with(Src& src, Text&& expected) {
  if constexpr (std::is_same_v<Src, TextReader>) {
    if (!src.keeps_failure_texts()) return src.fail_quietly();
  }
  return src.fail_type(expected());
}

template <class T, Flags F, class Src>
bool read_integer(Src& src, T& out) {
  Number n;
  if (!src.integer(n)) return false;
  constexpr std::string_view word = type_word<T, F>();
  auto out_of_range = [&](auto shown) {
    return fail_with(src, [&] {
      return "invalid value: integer `" + integer_text(shown) + "`, expected " + std::string(word);
    });
  };
  switch (n.form) {
    case Number::Form::real:
      return fail_with(src, [&] {
        return "invalid type: floating point `" + real_text(n.f) + "`, expected " + std::string(word);
      });
    case Number::Form::unsigned_int:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(n.u);
      out = static_cast<T>(n.u);
      return true;
    case Number::Form::signed_int:
      if constexpr (std::is_unsigned_v<T>) {
        return out_of_range(n.i);
      } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return out_of_range(n.i);
        out = static_cast<T>(n.i);
        return true;
      }
  }
  return false;
}

template <Flags F, class Src, class T>
bool read_item(Src& src, T& out);

template <class T>
constexpr bool is_leaf =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, double> || is_integer_member<T>;

// Strings, booleans and numbers, bare or optional, are read inline where a record or a list reads
// them, which keeps the reading position in a register across the member; the rest is a call.
template <Flags F, class Src, class T>
[[gnu::always_inline]] inline bool read_item_here(Src& src, T& out);

template <Flags F, class Src, class T>
[[gnu::always_inline]] inline bool read_member(Src& src, T& out) {
  if constexpr (is_leaf<T>) {
    return read_item_here<F>(src, out);
  } else if constexpr (is_optional<T>::value) {
    if constexpr (is_leaf<typename T::value_type>) return read_item_here<F>(src, out);
    else return read_item<F>(src, out);
  } else {
    return read_item<F>(src, out);
  }
}

// The next value is not of the kind a member needs: the failure peek() gives where no value
// starts, the type failure otherwise.
template <class Src>
[[gnu::cold, gnu::noinline]] bool wrong_kind(Src& src, std::string_view expected) {
  Kind kind{};
  if (!src.peek(kind)) return false;
  return src.fail_type(expected);
}

// The first of members 0 to N - 1 for which `test(std::integral_constant<std::size_t, I>)` holds,
// or -1.
template <std::size_t N, class Test>
[[gnu::always_inline]] inline int first_member(Test&& test) {
  int index = -1;
  [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    (void)((test(std::integral_constant<std::size_t, I>{}) ? (index = static_cast<int>(I), true) : false) || ...);
  }(std::make_index_sequence<N>{});
  return index;
}

// Whether the text's key just opened is the I-th declared key of T.
template <class T, std::size_t I>
[[gnu::always_inline]] inline bool text_key_is(TextReader& src) {
  constexpr std::string_view key = std::get<I>(desc_of<T>.members).key;
  if constexpr (key.size() < 8) {
    constexpr TextReader::ShortKey short_form = TextReader::short_key(key);
    return src.key_is(key, short_form);
  } else {
    return src.key_is(key);
  }
}

template <class Src, class T>
bool read_record(Src& src, T& out) {
  constexpr auto& desc = desc_of<T>;
  constexpr std::size_t count = desc.size;
  if (src.next_is(Kind::object)) {
    if (!src.begin_object()) return false;
    std::uint64_t seen = 0;
    std::string_view key;
    bool first = true;
    // Where the text's key just opened waits for the loop below (its open_key result in `step`).
    bool opened = false;
    int step = 0;
    if constexpr (std::is_same_v<Src, TextReader>) {
      // Members mostly come in their declared order, as this program writes them: each key is
      // compared with the next declared key alone, and its member read with no search. At the first
      // key out of that order (or the object's end) the loop below goes on from that key.
      bool failed = false;
      [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
        (void)(([&]() __attribute__((always_inline)) {
                 constexpr auto& m = std::get<I>(desc.members);
                 step = src.open_key(I == 0);
                 if (step <= 0 || !text_key_is<T, I>(src)) return false;
                 seen |= std::uint64_t{1} << I;
                 if (src.colon() && read_member<m.flags>(src, out.*(m.ptr))) return true;
                 failed = true;
                 return false;
               }() &&
               ...));
      }(std::make_index_sequence<count>{});
      if (failed) return false;
      constexpr std::uint64_t all = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
      first = seen == 0;
      opened = seen != all;
    }
    for (;; first = false) {
      // Which member the key names, or -1 for an undeclared key.
      int index = -1;
      auto named_by = [&](std::string_view k) __attribute__((always_inline)) {
        return first_member<count>([&](auto i) __attribute__((always_inline)) {
          return k == std::get<i>(desc.members).key;
        });
      };
      if constexpr (std::is_same_v<Src, TextReader>) {
        // The key's bytes are compared with the declared keys where they stand; only a key that
        // is none of them as written (undeclared, or escaped) is read as a string.
        if (!opened) step = src.open_key(first);
        opened = false;
        if (step < 0) return false;
        if (step == 0) break;
        index = first_member<count>([&](auto i) __attribute__((always_inline)) {
          return text_key_is<T, i>(src);
        });
        if (index < 0) {
          if (!src.key_rest(key)) return false;
          index = named_by(key);
        }
      } else {
        step = src.next_key(key, first);
        if (step < 0) return false;
        if (step == 0) break;
        index = named_by(key);
      }
      if (index < 0) {
        if (!src.colon() || !src.skip_value()) return false;
        continue;
      }
      bool read = true;
      [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
        (void)((index == static_cast<int>(I)
                    ? (read = [&]() __attribute__((always_inline)) {
                         constexpr auto& m = std::get<I>(desc.members);
                         if (seen & (std::uint64_t{1} << I)) {
                           if constexpr (std::is_same_v<Src, TextReader>) {
                             if (!src.keeps_failure_texts()) return src.fail_quietly();
                           }
                           return src.fail_after_key("duplicate field `" + std::string(m.key) + "`");
                         }
                         seen |= std::uint64_t{1} << I;
                         return src.colon() && read_member<m.flags>(src, out.*(m.ptr));
                       }(),
                       true)
                    : false) ||
               ...);
      }(std::make_index_sequence<count>{});
      if (!read) return false;
    }
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((ok = [&] {
                constexpr auto& m = std::get<I>(desc.members);
                using V = typename std::remove_cvref_t<decltype(m)>::value_type;
                if constexpr (!is_optional<V>::value && !m.flags.has(defaulted)) {
                  if (!(seen & (std::uint64_t{1} << I))) {
                    fail_with(src, [&] { return "missing field `" + std::string(m.key) + "`"; });
                    return false;
                  }
                }
                return true;
              }()) &&
             ...);
    }(std::make_index_sequence<count>{});
    return ok;
  }
  if (src.next_is(Kind::array)) {
    if (!src.begin_array()) return false;
    bool ended = false;
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((ok = [&] {
                constexpr auto& m = std::get<I>(desc.members);
                if (!ended) {
                  int step = src.next_element(I == 0);
                  if (step < 0) return false;
                  if (step == 0) ended = true;
                }
                if (ended) {
                  if constexpr (m.flags.has(defaulted)) return true;
                  fail_with(src, [&] {
                    return "invalid length " + std::to_string(I) + ", expected " + struct_with_text(desc.name, count);
                  });
                  return false;
                }
                return read_item<m.flags>(src, out.*(m.ptr));
              }()) &&
             ...);
    }(std::make_index_sequence<count>{});
    if (!ok) return false;
    return ended || src.end_array_exact();
  }
  Kind kind{};
  if (!src.peek(kind)) return false;
  return fail_type_with(src, [&] { return struct_text(desc.name); });
}

template <class Src, class E>
bool read_enum(Src& src, E& out) {
  constexpr auto& desc = enum_of<E>;
  auto select = [&](std::string_view text) {
    for (const auto& v : desc.variants) {
      if (v.text == text) {
        out = v.value;
        return true;
      }
    }
    std::array<std::string_view, desc.variants.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = desc.variants[i].text;
    return fail_with(src, [&] { return unknown_variant_text(text, names.data(), names.size()); });
  };
  Kind kind{};
  if (!src.peek(kind)) return false;
  if (kind == Kind::string) {
    std::string_view text;
    return src.string(text) && select(text);
  }
  if (kind == Kind::object) {
    const int size = src.object_size();
    constexpr const char* single = "invalid value: map, expected map with a single key";
    if (size >= 0 && size != 1) return src.fail(single);
    if (!src.begin_object()) return false;
    std::string_view key;
    int step = src.next_key(key, true);
    if (step < 0) return false;
    if (step == 0) return src.fail(single);
    if (!select(key) || !src.colon()) return false;
    int null = src.try_null();
    if (null < 0) return false;
    if (null == 0) return src.fail_type("unit variant");
    step = src.next_key(key, false);
    if (step < 0) return false;
    if (step > 0) return src.fail(single);
    return true;
  }
  return src.fail_type("string or map");
}

template <Flags F, class Src, class T>
bool read_item(Src& src, T& out) {
  return read_item_here<F>(src, out);
}

// The longest text a string holds without allocating in every standard library (15 in libstdc++'s
// and MSVC's, 22 in libc++'s). Not `std::string().capacity()`: clang does not take it as a constant
// with libstdc++.
inline constexpr std::size_t short_string_capacity = 15;

// List elements that are cheap to hold a few of before the list is allocated.
template <class T>
constexpr bool is_held_first = std::is_same_v<T, std::string> || std::is_arithmetic_v<T>;

template <Flags F, class Src, class T>
inline bool read_item_here(Src& src, T& out) {
  if constexpr (is_optional<T>::value) {
    int null = src.try_null();
    if (null < 0) return false;
    if (null == 1) {
      out.reset();
      return true;
    }
    return read_member<F>(src, out.emplace());
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    return src.value(out);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    int null = src.try_null();
    if (null < 0) return false;
    return null == 1 || src.fail_type("unit");
  } else if constexpr (Record<T>) {
    return read_record(src, out);
  } else if constexpr (Enumeration<T>) {
    return read_enum(src, out);
  } else {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!src.next_is(Kind::string)) return wrong_kind(src, "a string");
      std::string_view text;
      if (!src.string(text)) return false;
      // Built at its length and moved in: assigning into the empty member takes the general
      // replace path (overlap checks, growth by doubling), a third of a string's cost. A text
      // that fits the string's own buffer is built in the member's place instead, which cannot
      // throw: a move would copy that buffer once more.
      if (text.size() <= short_string_capacity) {
        std::destroy_at(&out);
        std::construct_at(&out, text.data(), text.size());
      } else {
        out = std::string(text);
      }
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!src.next_is(Kind::boolean)) return wrong_kind(src, "a boolean");
      return src.boolean(out);
    } else if constexpr (std::is_same_v<T, double>) {
      if (!src.next_is(Kind::number)) return wrong_kind(src, "f64");
      Number n;
      if (!src.number(n)) return false;
      out = n.form == Number::Form::real           ? n.f
            : n.form == Number::Form::unsigned_int ? static_cast<double>(n.u)
                                                   : static_cast<double>(n.i);
      return true;
    } else if constexpr (is_integer_member<T>) {
      if (!src.next_is(Kind::number)) return wrong_kind(src, type_word<T, F>());
      return read_integer<T, F>(src, out);
    } else if constexpr (is_vector<T>::value) {
      if (!src.next_is(Kind::array)) return wrong_kind(src, "a sequence");
      if (!src.begin_array()) return false;
      out.clear();
      bool first = true;
      if constexpr (std::is_same_v<Src, ValueReader>) {
        // Reserve what the input announces, but never more than 1 MiB up front.
        constexpr std::size_t cap = (std::size_t{1} << 20) / sizeof(typename T::value_type);
        out.reserve(std::min(src.array_size(), cap == 0 ? std::size_t{1} : cap));
      } else if constexpr (is_held_first<typename T::value_type>) {
        // Text does not announce its length: the first elements are read into place here, and
        // the vector allocated once at their count. Grown one element at a time, a list of two
        // strings would cost two allocations and a free.
        constexpr std::size_t held = sizeof(typename T::value_type) > 8 ? 4 : 8;
        std::array<typename T::value_type, held> head{};
        std::size_t count = 0;
        for (;; first = false) {
          const int step = src.next_element(first);
          if (step < 0) return false;
          if (step == 0) break;
          if (!read_member<F>(src, head[count])) return false;
          if (++count == held) break;
        }
        out.reserve(count == held ? 2 * held : count);
        out.assign(std::make_move_iterator(head.begin()), std::make_move_iterator(head.begin() + count));
        if (count < held) return true;
        first = false;
      }
      for (;; first = false) {
        int step = src.next_element(first);
        if (step < 0) return false;
        if (step == 0) return true;
        if (!read_member<F>(src, out.emplace_back())) return false;
      }
    } else {
      static_assert(sizeof(T) == 0, "this member type is not supported by the record engine");
    }
  }
}

// The length of a declared key as text writes it: quoted, escaped, followed by its colon.
consteval std::size_t written_key_size(std::string_view key) {
  std::size_t size = 3;
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\' || b == '\b' || b == '\t' || b == '\n' || b == '\f' || b == '\r') size += 2;
    else if (b < 0x20) size += 6;
    else size += 1;
  }
  return size;
}

template <std::size_t N>
consteval std::array<char, N> written_key_chars(std::string_view key) {
  constexpr std::string_view hex = "0123456789abcdef";
  std::array<char, N> out{};
  std::size_t n = 0;
  out[n++] = '"';
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    const char named = b == '"' ? '"' : b == '\\' ? '\\' : b == '\b' ? 'b' : b == '\t' ? 't' : b == '\n' ? 'n'
                     : b == '\f' ? 'f' : b == '\r' ? 'r' : '\0';
    if (named != '\0') {
      out[n++] = '\\';
      out[n++] = named;
    } else if (b < 0x20) {
      for (const char e : {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0xF]}) out[n++] = e;
    } else {
      out[n++] = c;
    }
  }
  out[n++] = '"';
  out[n++] = ':';
  return out;
}

// The I-th declared key of T as text writes it, made once when the program is built: writing a
// record copies its keys instead of escaping them again.
template <class T, std::size_t I>
struct WrittenKey {
  static constexpr std::string_view key = std::get<I>(desc_of<T>.members).key;
  static constexpr auto chars = written_key_chars<written_key_size(key)>(key);
  static constexpr std::string_view text{chars.data(), chars.size()};
};

template <Flags F, class Sink, class T>
void write_item(Sink& sink, const T& v) {
  if constexpr (is_optional<T>::value) {
    if (v) write_item<F>(sink, *v);
    else sink.null();
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    sink.value(v);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    sink.null();
  } else if constexpr (Record<T>) {
    constexpr auto& desc = desc_of<T>;
    sink.begin_object();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            constexpr auto& m = std::get<I>(desc.members);
            const auto& field = v.*(m.ptr);
            if constexpr (m.flags.has(omit_when_none)) {
              if (!field) return;
            }
            sink.declared_key(m.key, WrittenKey<T, I>::text);
            write_item<m.flags>(sink, field);
          }(),
          ...);
    }(std::make_index_sequence<desc.size>{});
    sink.end_object();
  } else if constexpr (Enumeration<T>) {
    for (const auto& variant : enum_of<T>.variants) {
      if (variant.value == v) {
        sink.string(variant.text);
        return;
      }
    }
    sink.null();  // a value outside the declared enumerators
  } else if constexpr (std::is_same_v<T, std::string>) {
    sink.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    sink.boolean(v);
  } else if constexpr (std::is_same_v<T, double>) {
    sink.f64(v);
  } else if constexpr (is_integer_member<T> && std::is_unsigned_v<T>) {
    sink.u64(v);
  } else if constexpr (is_integer_member<T>) {
    sink.i64(v);
  } else if constexpr (is_vector<T>::value) {
    sink.begin_array();
    if constexpr (requires { sink.expect_rest(std::size_t{}, std::size_t{}, std::size_t{}); }) {
      // A long array's text is foreseen from its first items (TextWriter::expect_rest).
      constexpr std::size_t foreseen_after = 16;
      const std::size_t start = sink.written();
      std::size_t done = 0;
      for (const auto& item : v) {
        write_item<F>(sink, item);
        if (++done == foreseen_after && v.size() >= 4 * foreseen_after) sink.expect_rest(start, done, v.size());
      }
    } else {
      for (const auto& item : v) write_item<F>(sink, item);
    }
    sink.end_array();
  } else {
    static_assert(sizeof(T) == 0, "this member type is not supported by the record engine");
  }
}

}  // namespace detail

// ---- entry points ------------------------------------------------------------------

// Reads T from a whole text: only white space may follow. Failure texts carry
// " at line {line} column {column}".
template <class T>
Result<T> from_text(std::string_view text) {
  TextReader reader(text);
  T out{};
  if (!detail::read_item<no_flags>(reader, out) || !reader.finish()) return std::unexpected(reader.error_text());
  return out;
}

// Reads T from an already parsed value. Failure texts carry no position.
template <class T>
Result<T> from_value(const nlohmann::ordered_json& value) {
  ValueReader reader(value);
  T out{};
  if (!detail::read_item<no_flags>(reader, out)) return std::unexpected(reader.error_text());
  return out;
}

// Compact text, in a first buffer of 128 bytes.
template <class T>
std::string to_text(const T& v) {
  TextWriter writer;
  detail::write_item<no_flags>(writer, v);
  return writer.take();
}

// An ordered value with the keys in declaration order. Callers include
// <nlohmann/json.hpp>, since they use the value.
template <class T, class J = nlohmann::ordered_json>
J to_value(const T& v) {
  J out;
  ValueWriter writer(out);
  detail::write_item<no_flags>(writer, v);
  return out;
}

// A text holding a sequence of JSON values separated by optional white space, read
// one value at a time. The stream ends with the text or with the first value that
// fails; nothing after a value is examined until the next value is asked for.
class ValueStream {
 public:
  explicit ValueStream(std::string_view text) noexcept : reader_(text) {}

  // nullopt when the text has ended (or an earlier value failed); otherwise the next
  // value read as T, or its failure text.
  template <class T>
  std::optional<Result<T>> next() {
    if (done_ || reader_.at_end()) {
      done_ = true;
      return std::nullopt;
    }
    T out{};
    if (!detail::read_item<no_flags>(reader_, out)) {
      done_ = true;
      return Result<T>(std::unexpected(reader_.error_text()));
    }
    return Result<T>(std::move(out));
  }

  // The next value read as T, or none when the text has ended or the value does not read as T.
  // For callers that drop the failure: its positioned text is never built.
  template <class T>
  std::optional<T> next_if() {
    // Read in the place it is returned from: a socket frame is read as each message it may be,
    // and moving every record out once more was a tenth of that.
    std::optional<T> out;
    if (done_ || reader_.at_end()) {
      done_ = true;
      return out;
    }
    reader_.keep_failure_texts(false);
    const bool read = detail::read_item<no_flags>(reader_, out.emplace());
    reader_.keep_failure_texts(true);
    if (!read) {
      done_ = true;
      out.reset();
    }
    return out;
  }

 private:
  TextReader reader_;
  bool done_ = false;
};

}  // namespace tevra::types::json
