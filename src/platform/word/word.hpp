#pragma once
// The running Microsoft Word instance, driven by late-bound automation: objects are reached by
// the names of their members (Application.Selection, Selection.Find, Font.Bold, ...), each read,
// write or method call can fail with Word's own error text, and values travel as variants.
//
// The back end reaches Word only through this header; the implementation is chosen per
// operating system by the build (this folder's CMakeLists.txt). Objects belong to the thread that
// obtained them (Word's automation objects live in that thread's apartment): a caller obtains,
// uses and drops them on one thread and hands only plain results to other threads.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vocabulary/result.hpp"

namespace tevra::platform::word {

class Object;
// Dropping the last reference releases the object.
using ObjectRef = std::shared_ptr<Object>;

// A value handed to or received from Word: empty, a boolean, a 32-bit integer, a text or an
// object.
struct Variant {
  std::variant<std::monostate, bool, std::int32_t, std::string, ObjectRef> value;

  Variant() = default;
  Variant(bool b) : value(b) {}
  Variant(std::int32_t i) : value(i) {}
  Variant(std::string s) : value(std::move(s)) {}
  Variant(const char* s) : value(std::string(s)) {}
  Variant(ObjectRef o) : value(std::move(o)) {}
  bool is_empty() const { return std::holds_alternative<std::monostate>(value); }
};

// A late-bound automation object. The member is looked up by name on every call; an unknown
// member, a refused value or a failure inside Word gives Word's error text.
class Object {
 public:
  virtual ~Object() = default;
  virtual Result<Variant> get_property(std::string_view member) = 0;
  // The value is consumed whether the write succeeds or not.
  virtual Result<void> put_property(std::string_view member, Variant value) = 0;
  // Positional arguments, in their natural order.
  virtual Result<Variant> call_method(std::string_view member, std::span<const Variant> arguments = {}) = 0;
};

class Automation {
 public:
  virtual ~Automation() = default;
  // Prepares the calling thread for automation (a single-threaded apartment); idempotent, and
  // its outcome does not matter to the caller: a thread that could not be prepared fails to
  // obtain the application.
  virtual void prepare_thread() = 0;
  // The Word application already running on the desktop (never started here); none when no
  // instance is registered or it cannot be reached.
  virtual ObjectRef running_application() = 0;
};

// The program's Word.
Automation& default_automation();
// What default_automation() is, for the start-up log.
std::string_view automation_implementation();

// A Word busy with its user (a dialog, a long command) refuses calls for a while: a refused call
// is made again after a pause, until it has been refused for this long; then it fails with the
// refusal code. The limit is the one the callers put on a whole call.
inline constexpr std::chrono::milliseconds kBusyRetryLimit{600};
inline constexpr std::chrono::milliseconds kBusyRetryPause{50};
// Result codes: a call refused by a busy Word (what is left once the retries ran out), and the
// codes of a Word gone away (ended, crashed) before or during a call.
inline constexpr std::uint32_t kCallRejected = 0x80010001;
inline constexpr std::uint32_t kRetryLater = 0x8001010A;
inline constexpr std::uint32_t kDisconnected = 0x80010108;
inline constexpr std::uint32_t kServerUnavailable = 0x800706BA;
inline constexpr std::uint32_t kCallFailed = 0x800706BE;

// Word's error text for a failure with this description and result code, as every
// implementation writes it: "{description} (0x{code:08X})".
std::string error_text(std::string_view description, std::uint32_t code);

// Word's own enumeration values, as its automation interface takes and gives them: one home for
// the callers and for every implementation.
namespace values {
inline constexpr std::int32_t kCollapseEnd = 0;
inline constexpr std::int32_t kCollapseStart = 1;
inline constexpr std::int32_t kFindStop = 0;
inline constexpr std::int32_t kFindContinue = 1;
inline constexpr std::int32_t kFirstCharacterColumnNumber = 9;  // the information kind
inline constexpr std::int32_t kStyleNormal = -1;
inline constexpr std::int32_t kToggle = 9999998;
inline constexpr std::int32_t kUndefined = 9999999;
inline constexpr std::int32_t kUnderlineNone = 0;
inline constexpr std::int32_t kUnitLine = 5;
inline constexpr std::int32_t kUnitStory = 6;
}  // namespace values

// Result code and description of a value of the wrong kind.
inline constexpr std::uint32_t kTypeMismatch = 0x80020005;
inline constexpr std::string_view kTypeMismatchText = "Type incompatible.";

// Conversions as the system makes them. An object: only a non-empty object value (otherwise the
// type-mismatch error). An integer: integers, booleans (true is -1) and decimal texts. A boolean:
// booleans and integers (non-zero is true); none for anything else.
Result<ObjectRef> to_object(const Variant& value);
Result<std::int32_t> to_int32(const Variant& value);
std::optional<bool> to_bool(const Variant& value);

}  // namespace tevra::platform::word
