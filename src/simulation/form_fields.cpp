/*
 * Finds the first eligible window with edit fields, going from the foreground window onwards, and
 * lists its fields or writes values into them by index. A listing stores the window, its title and
 * each field's name and automation id in `cx.state`, under `form_scan_mutex`. No element is kept
 * between calls: a fill scans again and compares the result with that record before it writes, so
 * a fill with values needs an earlier listing. Both run on a thread of their own while the caller
 * waits, and failures come back as texts.
 */
#include "simulation/form_fields.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/thread.hpp"
#include "platform/uia/automation.hpp"
#include "simulation/command_text.hpp"
#include "simulation/paste_target.hpp"
#include "types/collectors.hpp"

namespace tevra::simulation {
namespace {

namespace uia = platform::uia;
using platform::desktop::kNoWindow;
using platform::desktop::WindowHandle;

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Result<uia::ConditionRef> edit_control_condition(uia::Automation& client) {
  auto condition = client.create_property_condition(uia::property::kControlType, uia::control_type::kEdit);
  if (!condition) return std::unexpected(std::string(kBadConditionPrefix) + condition.error());
  return condition;
}

// The rules that pass a window over, in their order.
bool is_skipped(const InsertionContext& cx, WindowHandle window) {
  auto& d = cx.desktop;
  if (!d.is_visible(window) || d.is_minimized(window) || d.window_text(window).empty()) return true;
  const std::string class_name = window_class_of(cx, window);
  if (class_name.empty() || is_shell_window_class(class_name) || is_dialog_class(class_name)) return true;
  const auto pid = d.window_process_id(window);
  if (pid == d.current_process_id()) return true;
  const std::string image = process_image_name(cx, pid);
  if (equals_ascii_ci(image, kWebViewImageName)) return true;
  // A window of ours in another process gets past the process id test, so the title and image name
  // are searched too. The fragment is matched against lower-cased text.
  if (detail::lower(window_title_of(cx, window, kTitleUnits)).contains(kOwnNameFragment) ||
      detail::lower(image).contains(kOwnNameFragment)) {
    return true;
  }
  // Without an image name the remaining rules have nothing to compare, so the window stays a
  // candidate.
  if (image.empty()) return false;
  if (is_never_dictation_target(image)) return true;
  return std::any_of(std::begin(kFormSkippedImageNames), std::end(kFormSkippedImageNames),
                     [&](std::string_view name) { return equals_ascii_ci(image, name); });
}

// Runs `body` on a thread of its own and waits for it to end.
template <class T, class Body>
Result<T> on_own_thread(Body body) {
  std::optional<Result<T>> answer;
  // `answer` and `body` are captured by reference, which holds because the thread is joined before
  // this frame ends. An empty `answer` after the join means the body did not finish.
  auto thread = core::spawn_thread({}, [&] { answer.emplace(body()); });
  if (!thread) return std::unexpected(std::string(kScanInterruptedText));
  auto ended = thread->join();
  if (!ended || !answer) return std::unexpected(std::string(kScanInterruptedText));
  return std::move(*answer);
}

struct ScannedForm {
  WindowHandle window{};
  std::vector<uia::ElementRef> elements;
};

Result<ScannedForm> scan_form_window(const InsertionContext& cx);

// An unreadable name or id counts as empty, so a failed read shows up as a mismatch unless the
// listing holds an empty string there as well.
std::pair<std::string, std::string> identity_of(const uia::Element& element) {
  return {element.current_name().value_or(std::string()), element.current_automation_id().value_or(std::string())};
}

Result<std::vector<types::FormField>> list_body(const InsertionContext& cx) {
  auto scanned = scan_form_window(cx);
  if (!scanned) return std::unexpected(scanned.error());
  if (scanned->elements.empty()) return std::unexpected(std::string(kNoFormFieldText));
  auto fields = types::collect_form_fields(scanned->elements);
  // A scan that failed or found nothing has returned by now and left the previous record in place.
  // A field's position in `fields` is the index a fill looks up.
  FormScanRecord record{scanned->window, window_title_of(cx, scanned->window, kTitleUnits), {}};
  for (const auto& field : fields) record.fields.emplace_back(field.name, field.automation_id);
  std::lock_guard lock(cx.state.form_scan_mutex);
  cx.state.last_form_scan = std::move(record);
  return fields;
}

std::string field_not_found(std::uint64_t index) {
  return fmt::format("Champ {} introuvable : le formulaire affiché n'est plus celui qui a été analysé.", index);
}

Result<std::uint64_t> fill_body(const InsertionContext& cx, const std::vector<types::FormFieldValue>& values) {
  std::optional<FormScanRecord> listed;
  {
    std::lock_guard lock(cx.state.form_scan_mutex);
    // Copied so that the lock is not held during the scan and the writes, which call into another
    // application.
    listed = cx.state.last_form_scan;
  }
  if (!listed) return std::unexpected(std::string(kNoScanText));
  if (!cx.desktop.is_window(listed->window)) return std::unexpected(std::string(kScannedWindowGoneText));
  auto scanned = scan_form_window(cx);
  if (!scanned) {
    // The scan's text serves as an error code here: after a listing, finding no form at all is
    // reported as the listed window not being in front.
    if (scanned.error() == kNoFormWindowText) return std::unexpected(std::string(kScannedWindowNotInFrontText));
    return std::unexpected(scanned.error());
  }
  if (scanned->window != listed->window) return std::unexpected(std::string(kScannedWindowNotInFrontText));
  if (window_title_of(cx, scanned->window, kTitleUnits) != listed->title)
    return std::unexpected(std::string(kScannedPageChangedText));
  const auto& elements = scanned->elements;
  // Every field is checked before the first write: a form that changed gets nothing.
  for (const auto& v : values) {
    // The bounds come first, as both subscripts depend on them. With three listed fields, index 3
    // is refused, since 3 >= 3.
    if (v.index >= elements.size() || v.index >= listed->fields.size() ||
        identity_of(*elements[v.index]) != listed->fields[v.index]) {
      return std::unexpected(field_not_found(v.index));
    }
  }
  std::uint64_t written = 0;
  // Stops at the first field that fails; the ones before it keep what was written, and the error
  // replaces the count.
  for (const auto& v : values) {
    auto pattern = elements[v.index]->get_pattern(uia::kValuePatternId);
    if (!pattern || !*pattern) {
      const std::string message = pattern ? std::string(uia::kNoPatternText) : pattern.error();
      return std::unexpected(fmt::format("Le champ {} n'accepte pas de saisie : {}", v.index, message));
    }
    if (auto set = (*pattern)->set_value(v.value); !set) {
      return std::unexpected(fmt::format("Écriture impossible dans le champ {} : {}", v.index, set.error()));
    }
    ++written;
  }
  return written;
}

Result<ScannedForm> scan_form_window(const InsertionContext& cx) {
  auto client = cx.automation.create();
  if (!client) return std::unexpected(std::string(kUiaUnavailablePrefix) + client.error());
  WindowHandle window = cx.desktop.foreground_window();
  if (window == kNoWindow) return std::unexpected(std::string(kNoForegroundText));
  auto condition = edit_control_condition(**client);
  if (!condition) return std::unexpected(condition.error());

  // Skipped windows count towards the limit too, as the step also runs on `continue`. The limit
  // ends the walk even if the order of the windows changes under it.
  for (std::size_t examined = 0; window != kNoWindow && examined < kFormScanMaxWindows;
       ++examined, window = cx.desktop.related_window(window, platform::desktop::Related::Next)) {
    if (is_skipped(cx, window)) continue;
    auto element = (*client)->element_from_window(platform::desktop::to_integer(window));
    if (!element) continue;
    {
      // find_first can stop at one match, so a window without edit fields is passed over before
      // the full search. A failure here moves on to the next window, while one in find_all ends
      // the scan.
      auto first = (*element)->find_first(**condition, uia::TreeScope::Descendants);
      if (!first || !*first) continue;
    }  // the probe is released before the walk
    auto again = edit_control_condition(**client);
    if (!again) return std::unexpected(again.error());
    auto all = (*element)->find_all(**again, uia::TreeScope::Descendants);
    if (!all) return std::unexpected(std::string(kFormReadPrefix) + all.error());
    return ScannedForm{window, types::collect_element_ids(std::move(*all))};
  }
  return std::unexpected(std::string(kNoFormWindowText));
}

}  // namespace

Result<std::vector<types::FormField>> list_form_fields(const InsertionContext& cx) {
  return on_own_thread<std::vector<types::FormField>>([&] { return list_body(cx); });
}

Result<std::uint64_t> fill_form_fields(const InsertionContext& cx, const std::vector<types::FormFieldValue>& values) {
  // Nothing to write succeeds with 0, even without an earlier listing, and starts no thread.
  if (values.empty()) return 0;
  // The thread works on its own copy of the values.
  return on_own_thread<std::uint64_t>([&cx, copy = values] { return fill_body(cx, copy); });
}

}  // namespace tevra::simulation
