/*
 * Holds a constant table of words with their fixed codes and copies such pairs into a map owned by
 * the caller.
 */
#include "types/exceptions.hpp"

#include <array>

namespace tevra::types {
namespace {

// The size must match the rows: a surplus row does not compile, while a missing one leaves a pair
// of empty strings at the end.
constexpr std::array<PhoneticException, 35> kTable = {{
    {"cerf", "sEr"},      {"cerfs", "sEr"},       {"est", "E"},          {"huit", "uit"},
    {"les", "lE"},        {"mer", "mEr"},         {"mes", "mE"},         {"fjord", "fyord"},
    {"ras", "ra"},        {"raz", "ra"},          {"riz", "ri"},         {"ressent", "res2"},
    {"serf", "sEr"},      {"serfs", "sEr"},       {"sept", "sEt"},       {"septième", "sEtiEm"},
    {"ses", "sE"},        {"tes", "tE"},          {"fleau", "flEo"},     {"hier", "iEr"},
    {"heu", "e"},         {"fief", "fiEf"},       {"goal", "gol"},       {"ischémie", "iskEmi"},
    {"ischémies", "iskEmi"}, {"ischémique", "iskEmik"}, {"ischémiques", "iskEmik"},
    {"chromosome", "kromozom"}, {"chromosomes", "kromozom"}, {"coronaire", "koronEr"},
    {"temps", "t2"},      {"fer", "fEr"},         {"nez", "nE"},         {"holter", "oltEr"},
    {"holters", "oltEr"},
}};

}  // namespace

std::span<const PhoneticException> phonetic_exception_table() { return kTable; }

// An empty map reserves 35 places for the 35 default pairs; one holding 10 entries reserves 10 +
// 18 = 28, as some words may already be present, and still grows if needed.
void fill_exception_map(ExceptionMap& map, std::span<const PhoneticException> pairs) {
  // Room for every pair in an empty map; for half of them (rounded up) in a map in use.
  map.reserve(map.size() + (map.empty() ? pairs.size() : (pairs.size() + 1) / 2));
  // Both views are copied into strings, so the map does not depend on the storage behind `pairs`.
  for (const auto& [word, code] : pairs) map.insert_or_assign(std::string(word), std::string(code));
}

}  // namespace tevra::types
