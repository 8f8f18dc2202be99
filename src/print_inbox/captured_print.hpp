#pragma once
// Captured prints of the print inbox: making one from an entry of the queue folder's listing,
// the listing walk itself, and the JSON values the status command returns.
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/frontend_records.hpp"

namespace tevra::print_inbox {

// RFC 3339 in local time with the local offset ("+02:00"; a zero offset is "+00:00") and 0, 3, 6
// or 9 fraction digits: the fewest that hold the nanoseconds exactly.
std::string format_rfc3339_local(std::chrono::sys_time<std::chrono::nanoseconds> t);

// A path as UTF-8 text, undecodable bytes replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// path, file name, listed size and last-write time of the entry; nothing when the path has no
// last component or the entry is gone (its time cannot be read). A folder counts as size 0, as
// a Windows listing reports it.
std::optional<types::CapturedPrint> captured_print_from_entry(const std::filesystem::directory_entry& entry);

// Walks the listing to its end in the order the system gives, keeping the entries whose
// extension is exactly "pdf" (files and folders alike); unreadable entries are skipped. Not sorted.
std::vector<types::CapturedPrint> collect_queue_entries(std::filesystem::directory_iterator listing);

// {"path","fileName","size","capturedAt"}, "size" unsigned: an element of the status list.
nlohmann::ordered_json captured_print_to_value(const types::CapturedPrint& print);
// The pending list of the status, one object per capture, in list order.
nlohmann::ordered_json captured_prints_to_json(const std::vector<types::CapturedPrint>& prints);
// The payload text of "print-inbox-ready", same keys and order.
std::string captured_print_to_text(const types::CapturedPrint& print);

}  // namespace tevra::print_inbox
