#pragma once
// Words whose phonetic (Sonnex) code is fixed instead of computed by the encoder's rules.
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tevra::types {

using PhoneticException = std::pair<std::string_view, std::string_view>;
using ExceptionMap = std::unordered_map<std::string, std::string>;

// The 35 (word, code) pairs, in table order.
std::span<const PhoneticException> phonetic_exception_table();

// Inserts the pairs in order; a word already present takes the pair's code.
void fill_exception_map(ExceptionMap& map, std::span<const PhoneticException> pairs = phonetic_exception_table());

}  // namespace tevra::types
