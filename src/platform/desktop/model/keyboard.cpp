// The desktop model's keyboard input: every injected event is recorded with the window that had
// the focus at that moment.
#include <vector>

#include "platform/desktop/model/model.hpp"
#include "core/utf8.hpp"
#include "platform/env.hpp"

namespace tevra::platform::desktop::model {
namespace {

constexpr const char* kNoSimulator = "Impossible d'ouvrir le bureau de saisie.";
constexpr const char* kPartial = "L'injection a été bloquée par une autre entrée.";
constexpr const char* kBadText = "Le texte à taper n'est pas de l'UTF-8 valide.";

// The model's keyboard layout: the keys that give a character without modifiers.
std::optional<VirtualKey> layout_key(char32_t c) {
  if (c >= U'a' && c <= U'z') return VirtualKey{static_cast<std::uint16_t>(c - U'a' + 'A')};
  if (c >= U'0' && c <= U'9') return VirtualKey{static_cast<std::uint16_t>(c)};
  if (c == U' ') return vk::kSpace;
  if (c == U'\t') return vk::kTab;
  if (c == U'\r' || c == U'\n') return vk::kReturn;
  return std::nullopt;
}

KeyInput input_for(const Key& key, bool up) {
  if (const auto* v = std::get_if<VirtualKey>(&key.value)) return KeyInput{*v, 0, up};
  char32_t c = std::get<char32_t>(key.value);
  if (auto k = layout_key(c)) return KeyInput{*k, 0, up};
  return KeyInput{VirtualKey{}, c, up};
}

class ModelKeySimulator final : public KeySimulator {
 public:
  explicit ModelKeySimulator(ModelKeyboard& keyboard) : keyboard_(keyboard) {}
  Result<void> press(Key key) override { return send({input_for(key, false)}); }
  Result<void> release(Key key) override { return send({input_for(key, true)}); }
  Result<void> click(Key key) override { return send({input_for(key, false), input_for(key, true)}); }
  Result<void> type_text(std::string_view text) override {
    if (!tevra::is_valid_utf8(text)) return std::unexpected(kBadText);
    std::vector<KeyInput> events;
    for (char32_t c : utf8::decode(text)) {
      events.push_back(KeyInput{VirtualKey{}, c, false});
      events.push_back(KeyInput{VirtualKey{}, c, true});
    }
    return send(events);
  }

 private:
  Result<void> send(const std::vector<KeyInput>& events) {
    if (keyboard_.send_input(events) != events.size()) return std::unexpected(kPartial);
    return {};
  }
  ModelKeyboard& keyboard_;
};

}  // namespace

Result<std::unique_ptr<KeySimulator>> ModelKeyboard::simulator() {
  {
    std::lock_guard lock(model_.mutex_);
    if (model_.simulator_fails_) return std::unexpected(kNoSimulator);
  }
  return std::make_unique<ModelKeySimulator>(*this);
}

std::size_t ModelKeyboard::send_input(std::span<const KeyInput> events) { return model_.inject(events); }

std::size_t DesktopModel::inject(std::span<const KeyInput> events) {
  std::lock_guard lock(mutex_);
  std::size_t accepted = injection_limit_ ? std::min(*injection_limit_, events.size()) : events.size();
  for (std::size_t i = 0; i < accepted; ++i) record_key(events[i]);
  return accepted;
}

void DesktopModel::record_key(const KeyInput& input) {
  InjectedKey k;
  k.key = input.key;
  k.unicode = input.unicode;
  k.up = input.up;
  k.focus = focus_;
  k.foreground = foreground_;
  k.at = settings_.now ? settings_.now() : std::chrono::steady_clock::now();
  keys_.push_back(k);
  while (keys_.size() > kRecordLimit) keys_.pop_front();
}

std::vector<InjectedKey> DesktopModel::injected_keys() const {
  std::lock_guard lock(mutex_);
  return {keys_.begin(), keys_.end()};
}

std::string DesktopModel::typed_text(std::optional<WindowHandle> focus) const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& k : keys_) {
    if (k.up || k.unicode == 0 || (focus && k.focus != *focus)) continue;
    utf8::append(out, k.unicode);
  }
  return out;
}

void DesktopModel::clear_injected_keys() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

void DesktopModel::set_simulator_creation_fails(bool fails) {
  std::lock_guard lock(mutex_);
  simulator_fails_ = fails;
}

void DesktopModel::limit_injection(std::optional<std::size_t> accepted) {
  std::lock_guard lock(mutex_);
  injection_limit_ = accepted;
}

}  // namespace tevra::platform::desktop::model
