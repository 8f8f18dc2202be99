/*
 * Checks the helpers that turn enumerated devices, UI elements and call arguments into the lists
 * the program works with. Model elements built from an ElementDescription stand in for live UI
 * elements, and a property left out of the description is one whose read fails. The tests fix what
 * each helper does with such failures, which order it keeps, and who owns the elements afterwards.
 */
#include "types/collectors.hpp"

#include <gtest/gtest.h>

#include "platform/uia/control.hpp"

namespace tevra::types {
namespace {

using platform::hid::HidDeviceInfo;
using platform::uia::ElementRef;
using platform::uia::ElementDescription;
using platform::uia::make_model_element;
using platform::uia::Rect;
using platform::uia::UnsupportedValue;
using platform::uia::Variant;

TEST(FilterSpeechMikeDevices, KeepsVendor0911InEnumerationOrder) {
  const std::vector<HidDeviceInfo> devices = {
      {.path = "a", .vendor_id = 0x0911, .product_id = 3100},
      {.path = "b", .vendor_id = 0x0912, .product_id = 3100},
      {.path = "c", .vendor_id = 0x0911, .product_id = 4000},
  };
  const auto kept = filter_speech_mike_devices(devices);
  ASSERT_EQ(kept.size(), 2u);
  // The result holds pointers into the caller's list rather than copies, so the addresses are
  // compared and the list must outlive the result.
  EXPECT_EQ(kept[0], &devices[0]);
  EXPECT_EQ(kept[1], &devices[2]);
  EXPECT_TRUE(filter_speech_mike_devices({}).empty());
}

TEST(ReadUiaValue, GivesEmptyTextOnEveryFailure) {
  struct Case {
    ElementDescription props;
    std::string expected;
  };
  // Without the value pattern the value is not used even when one is set. A failing pattern and a
  // failing value read end in the same empty text.
  Case cases[] = {
      {{.has_value_pattern = true, .value = "Dupont"}, "Dupont"},
      {{.has_value_pattern = false, .value = "unused"}, ""},
      {{.has_value_pattern = true, .value_pattern_fails = true, .value = "x"}, ""},
      {{.has_value_pattern = true, .value = std::nullopt}, ""},
  };
  for (Case& c : cases) EXPECT_EQ(read_uia_value(*make_model_element(std::move(c.props))), c.expected);
}

TEST(CollectFormFields, BuildsOneFieldPerElementWhateverFails) {
  std::vector<ElementRef> elements;
  elements.push_back(make_model_element({.name = "Nom",
                                        .automation_id = "txtNom",
                                        .has_value_pattern = true,
                                        .value = "Dupont",
                                        .rect = Rect{10, -20, 110, 0}}));
  elements.push_back(make_model_element({.name = "Prénom"}));  // every other read fails
  elements.push_back(make_model_element({.automation_id = "id3", .rect = Rect{5, 6, 7, 8}}));

  // The position is the left and top of the rectangle, so Rect{10, -20, 110, 0} gives 10 and -20.
  // A failed read leaves an empty text or a zero, and the element still gets its field and index.
  const std::vector<FormField> expected = {
      {0, "Nom", "txtNom", "Dupont", 10, -20},
      {1, "Prénom", "", "", 0, 0},
      {2, "", "id3", "", 5, 6},
  };
  EXPECT_EQ(collect_form_fields(elements), expected);
  EXPECT_EQ(elements.size(), 3u);  // the elements stay with the caller

  // The second argument is the index of the first field: with 7, the third element gets 7 + 2 = 9.
  const auto offset = collect_form_fields(elements, 7);
  EXPECT_EQ(offset[0].index, 7u);
  EXPECT_EQ(offset[2].index, 9u);
  EXPECT_TRUE(collect_form_fields({}).empty());
}

TEST(CollectElementIds, KeepsNamedElementsAndReleasesTheOthersAtOnce) {
  int released = 0;
  const auto count_release = [&] { ++released; };
  std::vector<ElementRef> elements;
  // A name of spaces and an id made of a no-break space both count as blank, so this element is
  // dropped.
  elements.push_back(make_model_element({.name = "  ", .automation_id = "\u00A0", .on_release = count_release}));
  elements.push_back(make_model_element({.name = " ", .automation_id = "id", .on_release = count_release}));
  elements.push_back(make_model_element({.on_release = count_release}));  // both reads fail
  elements.push_back(make_model_element({.name = "Motif", .on_release = count_release}));

  auto kept = collect_element_ids(std::move(elements));
  // The first and third elements are released by the call itself, while the two kept ones are
  // still held by the result.
  EXPECT_EQ(released, 2);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]->current_automation_id().value(), "id");
  EXPECT_EQ(kept[1]->current_name().value(), "Motif");
  kept.clear();
  EXPECT_EQ(released, 4);
  EXPECT_TRUE(collect_element_ids({}).empty());
}

TEST(CollectReversed, CopiesLastFirstAndLeavesEmptyForAFailedCopy) {
  const std::vector<Variant> args = {{std::string("a")}, {std::int32_t{2}}, {UnsupportedValue{}}, {true}};
  // The order is reversed and the length stays at four: the unsupported value at input index 2
  // becomes an empty Variant at output index 1.
  const std::vector<Variant> expected = {{true}, {}, {std::int32_t{2}}, {std::string("a")}};
  EXPECT_EQ(collect_reversed(args), expected);
  EXPECT_TRUE(collect_reversed({}).empty());
}

}  // namespace
}  // namespace tevra::types
