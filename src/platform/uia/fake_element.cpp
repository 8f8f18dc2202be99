#include "platform/uia/element.hpp"

namespace tevra::platform::uia {
namespace {

std::unexpected<std::string> read_failure() { return std::unexpected<std::string>("UIA read failed"); }

class FakeValuePattern final : public ValuePattern {
 public:
  explicit FakeValuePattern(std::optional<std::string> value) : value_(std::move(value)) {}
  std::expected<std::string, std::string> current_value() const override {
    if (!value_) return read_failure();
    return *value_;
  }

 private:
  std::optional<std::string> value_;
};

class FakeElement final : public Element {
 public:
  explicit FakeElement(FakeElementSpec spec) : spec_(std::move(spec)) {}
  ~FakeElement() override {
    if (spec_.on_release) spec_.on_release();
  }
  std::expected<std::string, std::string> current_name() const override {
    if (!spec_.name) return read_failure();
    return *spec_.name;
  }
  std::expected<std::string, std::string> current_automation_id() const override {
    if (!spec_.automation_id) return read_failure();
    return *spec_.automation_id;
  }
  std::expected<std::unique_ptr<ValuePattern>, std::string> get_pattern(int pattern_id) const override {
    if (spec_.value_pattern_fails) return read_failure();
    if (pattern_id != kValuePatternId || !spec_.has_value_pattern) return std::unique_ptr<ValuePattern>();
    return std::make_unique<FakeValuePattern>(spec_.value);
  }
  std::expected<Rect, std::string> current_bounding_rectangle() const override {
    if (!spec_.rect) return read_failure();
    return *spec_.rect;
  }

 private:
  FakeElementSpec spec_;
};

}  // namespace

ElementRef make_fake_element(FakeElementSpec spec) { return std::make_unique<FakeElement>(std::move(spec)); }

}  // namespace tevra::platform::uia
