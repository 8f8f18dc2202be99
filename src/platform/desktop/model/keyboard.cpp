// The desktop model's keyboard input: every injected event is recorded with the window that had
// the focus at that moment.
#include <vector>

#include "platform/desktop/model/model.hpp"
#include "vocabulary/utf8.hpp"
#include "platform/env.hpp"

namespace tevra::platform::desktop::model {
namespace {

constexpr const char* kNoSimulator = "Impossible d'ouvrir le bureau de saisie.";
constexpr const char* kPartial = "L'injection a été bloquée par une autre entrée.";
constexpr const char* kBadText = "Le texte à taper n'est pas de l'UTF-8 valide.";
constexpr const char* kModifierHeld = "Une touche de modification est tenue : la frappe changerait de sens.";
constexpr const char* kNotAnEditField = "La fenêtre n'est pas un champ de saisie standard.";
constexpr const char* kNotReading = "L'application ne lit plus ses messages.";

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
  Modifiers held_by_others() const override {
    return static_cast<Modifiers>(keyboard_.held_modifiers() & ~pressed_);
  }
  Result<void> press(Key key) override { return send_key(key, {false}); }
  Result<void> release(Key key) override { return send_key(key, {true}); }
  Result<void> click(Key key) override { return send_key(key, {false, true}); }
  Result<void> type_text(std::string_view text) override {
    if (!tevra::is_valid_utf8(text)) return std::unexpected(kBadText);
    if (held_by_others() != 0) return std::unexpected(kModifierHeld);
    std::vector<KeyInput> events;
    const std::u32string chars = utf8::decode(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
      char32_t c = chars[i];
      // A line break (CR LF, CR or LF) is one press of Enter, as a typist would make it.
      if (c == U'\r' || c == U'\n') {
        if (c == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
        events.push_back(KeyInput{vk::kReturn, 0, false});
        events.push_back(KeyInput{vk::kReturn, 0, true});
        continue;
      }
      events.push_back(KeyInput{VirtualKey{}, c, false});
      events.push_back(KeyInput{VirtualKey{}, c, true});
    }
    return send(events);
  }

 private:
  Result<void> send_key(const Key& key, std::initializer_list<bool> ups) {
    std::vector<KeyInput> events;
    for (bool up : ups) events.push_back(input_for(key, up));
    const Modifiers mod = modifier_of(events.front().key);
    // Letting a key go is always safe: only what goes down under another's modifier is refused.
    const bool goes_down = !events.front().up;
    if (mod == 0 && goes_down && held_by_others() != 0) return std::unexpected(kModifierHeld);
    auto sent = send(events);
    if (sent && mod != 0) pressed_ = static_cast<Modifiers>(events.back().up ? pressed_ & ~mod : pressed_ | mod);
    return sent;
  }
  Result<void> send(const std::vector<KeyInput>& events) {
    if (keyboard_.send_input(events) != events.size()) return std::unexpected(kPartial);
    return {};
  }
  ModelKeyboard& keyboard_;
  Modifiers pressed_ = 0;  // the modifiers this simulator holds down
};

}  // namespace

Result<std::unique_ptr<KeySimulator>> ModelKeyboard::simulator() {
  {
    std::lock_guard lock(model_.mutex_);
    if (model_.simulator_fails_ || model_.session_locked_) return std::unexpected(kNoSimulator);
  }
  return std::make_unique<ModelKeySimulator>(*this);
}

std::size_t ModelKeyboard::send_input(std::span<const KeyInput> events) { return model_.inject(events); }

Modifiers ModelKeyboard::held_modifiers() const {
  std::lock_guard lock(model_.mutex_);
  return model_.modifiers_locked();
}

Modifiers DesktopModel::modifiers_locked() const {
  Modifiers held = 0;
  for (const auto* keys : {&keys_down_, &user_keys_})
    for (std::uint16_t k : *keys) held |= modifier_of(VirtualKey{k});
  return held;
}

void DesktopModel::hold_key(VirtualKey key, bool held) {
  std::lock_guard lock(mutex_);
  if (held) {
    user_keys_.insert(static_cast<std::uint16_t>(key));
  } else {
    user_keys_.erase(static_cast<std::uint16_t>(key));
  }
}

void DesktopModel::set_session_locked(bool locked) {
  std::lock_guard lock(mutex_);
  session_locked_ = locked;
}

std::size_t DesktopModel::inject(std::span<const KeyInput> events) {
  std::lock_guard lock(mutex_);
  // A locked session has no input desktop: the system takes nothing.
  if (session_locked_) return 0;
  settle();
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
  k.at = now();
  keys_.push_back(k);
  while (keys_.size() > kRecordLimit) keys_.pop_front();
  key_into_field(input);
}

void DesktopModel::key_into_field(const KeyInput& input) {
  const auto code = static_cast<std::uint16_t>(input.key);
  if (code != 0) {
    if (input.up) {
      keys_down_.erase(code);
    } else {
      keys_down_.insert(code);
    }
  }
  if (input.up) return;
  WindowRec* w = find(focus_);
  if (!w || !w->field) return;
  // An application run as administrator drops the input of this program, which still counts it sent.
  if (elevated_locked(w->pid)) return;
  const UnreadKey key{input.key, input.unicode, modifiers_locked()};
  // An application that does not read its messages, or is still pasting, finds the key in its
  // queue when it reads again, behind the keys typed before it.
  if (keys_wait(*w)) {
    w->unread_keys.push_back(key);
    return;
  }
  key_into(*w, key);
}

bool DesktopModel::keys_wait(const WindowRec& w) const { return w.hung || now() < w.busy_until || !w.unread_keys.empty(); }

void DesktopModel::settle() {
  for (auto& [handle, w] : windows_) {
    while (!w.unread_keys.empty() && !w.hung && now() >= w.busy_until) {
      const UnreadKey key = w.unread_keys.front();
      w.unread_keys.pop_front();
      key_into(w, key);
    }
  }
}

void DesktopModel::key_into(WindowRec& target, const UnreadKey& key) {
  WindowRec* w = &target;
  const auto code = static_cast<std::uint16_t>(key.key);
  const KeyInput input{key.key, key.unicode, false};
  const bool shift = (key.modifiers & modifier::kShift) != 0;
  const Modifiers chord = key.modifiers & static_cast<Modifiers>(~modifier::kShift);
  if (chord != 0) {
    // Only Control+V alone pastes: with Alt or Shift it is another command (Paste Special).
    if (code == 'V' && key.modifiers == modifier::kControl) paste_into_field(*w, Arrival::Way::ControlV);
    return;  // other chords are the application's commands (menus under Alt), not text
  }
  auto& field = *w->field;
  std::string typed;
  if (input.unicode != 0) {
    utf8::append(typed, input.unicode);
  } else if (code >= 'A' && code <= 'Z') {
    typed.push_back(static_cast<char>(shift ? code : code - 'A' + 'a'));
  } else if (code >= '0' && code <= '9') {
    typed.push_back(static_cast<char>(code));
  } else if (input.key == vk::kSpace) {
    typed = " ";
  } else if (input.key == vk::kTab) {
    typed = "\t";
  } else if (input.key == vk::kReturn) {
    typed = "\n";
  } else if (input.key == vk::kBack) {
    // Removes the last character, continuation bytes included.
    while (!field.text.empty() && (static_cast<unsigned char>(field.text.back()) & 0xC0) == 0x80) field.text.pop_back();
    if (!field.text.empty()) field.text.pop_back();
    return;
  } else {
    return;
  }
  field.text += typed;
  if (!field.arrivals.empty() && field.arrivals.back().way == Arrival::Way::Typed) {
    field.arrivals.back().text += typed;
  } else {
    field.arrivals.push_back(Arrival{Arrival::Way::Typed, typed});
    while (field.arrivals.size() > kRecordLimit) field.arrivals.pop_front();
  }
}

void DesktopModel::paste_into_field(WindowRec& w, Arrival::Way way) {
  if (w.paste_time.count() > 0) w.busy_until = now() + w.paste_time;
  // The application cannot open a clipboard that another holds: nothing to paste.
  if (clip_.holds > 0 || clip_.open_session != 0 || agent_holds()) return;
  auto it = clip_.data.find(static_cast<std::uint32_t>(kUnicodeTextFormat));
  if (it == clip_.data.end()) return;  // nothing to paste: the application ignores the request
  const std::string& pasted = it->second;
  for (std::size_t i = 0; i < pasted.size(); ++i) {
    if (pasted[i] == '\r') {
      w.field->text.push_back('\n');
      if (i + 1 < pasted.size() && pasted[i + 1] == '\n') ++i;
    } else {
      w.field->text.push_back(pasted[i]);
    }
  }
  w.field->arrivals.push_back(Arrival{way, pasted});
  while (w.field->arrivals.size() > kRecordLimit) w.field->arrivals.pop_front();
}

bool DesktopModel::make_text_field(WindowHandle window) {
  return update_window(window, [](WindowRec& w) {
    if (!w.field) w.field.emplace();
  });
}

bool DesktopModel::set_paste_time(WindowHandle window, std::chrono::milliseconds length) {
  return update_window(window, [&](WindowRec& w) { w.paste_time = length; });
}

Result<std::string> DesktopModel::edit_field_text(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  if (!w || !w->field) return std::unexpected(kNotAnEditField);
  // Asked by a message, which an application that does not read cannot answer.
  if (w->hung) return std::unexpected(kNotReading);
  // The system's edit controls keep CR LF between lines.
  std::string out;
  for (char c : w->field->text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string DesktopModel::field_text(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w && w->field ? w->field->text : std::string();
}

std::vector<Arrival> DesktopModel::arrivals(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  if (!w || !w->field) return {};
  return {w->field->arrivals.begin(), w->field->arrivals.end()};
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
