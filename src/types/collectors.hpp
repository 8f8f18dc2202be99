#pragma once
// Lists from the operating system turned into lists of our own: dictation microphones among the
// HID devices, form fields and named elements among UI Automation elements, automation call
// arguments in dispatch order. A value the system cannot give becomes empty or zero; nothing here
// fails or drops an entry because of one read.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/hid/hid_device.hpp"
#include "platform/uia/element.hpp"
#include "platform/uia/variant.hpp"
#include "types/frontend_records.hpp"

namespace tevra::types {

using platform::hid::kSpeechMikeVendorId;

// The descriptions of vendor 0x0911, in enumeration order (pointers into `devices`).
std::vector<const platform::hid::HidDeviceInfo*> filter_speech_mike_devices(
    std::span<const platform::hid::HidDeviceInfo> devices);

// The element's current value through its Value pattern; "" when it has none or a read fails.
std::string read_uia_value(const platform::uia::Element& element);

// One field per element: index `first_index` + position, name, automation id, value and the
// rectangle's left and top (0, 0 when it cannot be read). The elements stay with the caller.
std::vector<FormField> collect_form_fields(std::span<const platform::uia::ElementRef> elements,
                                           std::uint64_t first_index = 0);

// The elements whose name or automation id is not blank; the others are released at once.
std::vector<platform::uia::ElementRef> collect_element_ids(std::vector<platform::uia::ElementRef>&& elements);

// Copies of the arguments, last first, as the dispatch call takes them; a copy that fails leaves
// an empty value in its place.
std::vector<platform::uia::Variant> collect_reversed(std::span<const platform::uia::Variant> arguments);

}  // namespace tevra::types
