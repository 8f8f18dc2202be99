#pragma once
// The in-process UI Automation model's own parts, shared by its sources: this machine's
// implementation of automation.hpp and element.hpp, and the control of control.hpp. Included
// only by the model's sources.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/uia/control.hpp"

namespace tevra::platform::uia::model {

// The model's condition: the property, as current_property_value answers it, equals the value.
struct PropertyCondition final : Condition {
  PropertyCondition(int property, std::int32_t wanted) : property_id(property), value(wanted) {}
  int property_id;
  std::int32_t value;
};

ElementRef make_element(std::shared_ptr<const ElementDescription> described);
// The description behind an element of the model; null for any other element.
std::shared_ptr<const ElementDescription> spec_of(const Element& element);

}  // namespace tevra::platform::uia::model
