/*
 * Turns what the platform's device, UI Automation and variant calls return into vectors for the
 * caller, without any state kept between calls. A failed read is replaced by an empty or zero
 * value, so one bad element does not end a loop. Ownership differs by function: device pointers
 * are borrowed, elements are moved out of the caller's vector, and variants are copied.
 */
#include "types/collectors.hpp"

#include "types/text_helpers.hpp"

namespace tevra::types {

using platform::uia::Element;
using platform::uia::ElementRef;
using platform::uia::Variant;

std::vector<const platform::hid::HidDeviceInfo*> filter_speech_mike_devices(
    std::span<const platform::hid::HidDeviceInfo> devices) {
  std::vector<const platform::hid::HidDeviceInfo*> out;
  for (const auto& device : devices) {
    // The pointer refers to the caller's own storage, so it dangles once that list is destroyed or
    // reallocated.
    if (device.vendor_id == kSpeechMikeVendorId) out.push_back(&device);
  }
  return out;
}

std::string read_uia_value(const Element& element) {
  auto pattern = element.get_pattern(platform::uia::kValuePatternId);
  // Two cases end here: the call failed, or it succeeded with a null pattern.
  if (!pattern || !*pattern) return {};
  return (*pattern)->current_value().value_or(std::string());
}

std::vector<FormField> collect_form_fields(std::span<const ElementRef> elements, std::uint64_t first_index) {
  std::vector<FormField> out;
  out.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& element = *elements[i];
    FormField field;
    // With `first_index` 10 the third element gets index 12, whatever its reads returned.
    field.index = first_index + i;
    field.name = element.current_name().value_or(std::string());
    field.automation_id = element.current_automation_id().value_or(std::string());
    field.value = read_uia_value(element);
    if (auto rect = element.current_bounding_rectangle()) {
      field.x = rect->left;
      field.y = rect->top;
    }
    out.push_back(std::move(field));
  }
  return out;
}

std::vector<ElementRef> collect_element_ids(std::vector<ElementRef>&& elements) {
  std::vector<ElementRef> kept;
  for (ElementRef& element : elements) {
    const auto non_blank = [](const std::expected<std::string, std::string>& read) {
      return read && !trim_unicode_whitespace(*read).empty();
    };
    // The automation id is read only when the name is blank or unreadable.
    if (non_blank(element->current_name()) || non_blank(element->current_automation_id())) {
      kept.push_back(std::move(element));
    } else {
      element.reset();
    }
  }
  elements.clear();
  return kept;
}

std::vector<Variant> collect_reversed(std::span<const Variant> arguments) {
  std::vector<Variant> out;
  out.reserve(arguments.size());
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
    out.push_back(platform::uia::variant_copy(*it).value_or(Variant{}));
  }
  return out;
}

}  // namespace tevra::types
