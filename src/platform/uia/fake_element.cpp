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
  explicit FakeElement(FakeElementProps props) : props_(std::move(props)) {}
  ~FakeElement() override {
    if (props_.on_release) props_.on_release();
  }
  std::expected<std::string, std::string> current_name() const override {
    if (!props_.name) return read_failure();
    return *props_.name;
  }
  std::expected<std::string, std::string> current_automation_id() const override {
    if (!props_.automation_id) return read_failure();
    return *props_.automation_id;
  }
  std::expected<std::unique_ptr<ValuePattern>, std::string> get_pattern(int pattern_id) const override {
    if (props_.value_pattern_fails) return read_failure();
    if (pattern_id != kValuePatternId || !props_.has_value_pattern) return std::unique_ptr<ValuePattern>();
    return std::make_unique<FakeValuePattern>(props_.value);
  }
  std::expected<Rect, std::string> current_bounding_rectangle() const override {
    if (!props_.rect) return read_failure();
    return *props_.rect;
  }

 private:
  FakeElementProps props_;
};

}  // namespace

ElementRef make_fake_element(FakeElementProps props) { return std::make_unique<FakeElement>(std::move(props)); }

}  // namespace tevra::platform::uia
