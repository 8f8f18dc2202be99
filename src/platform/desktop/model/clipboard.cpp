// The desktop model's clipboard: one store shared by the session, the accessor and the control.
#include <algorithm>
#include <cctype>
#include <thread>

#include "platform/desktop/model/model.hpp"

namespace tevra::platform::desktop::model {
namespace {

// Keeps formats, ownership and a change counter in the model's clip_, guarded by the model's
// mutex. A caller opens a session, empties the clipboard to become its owner and may then set
// data; destroying the session frees the clipboard and reports its changes as one. That report,
// clipboard_changed, also works out when the agent holds the clipboard and whether the text enters
// the history. The control's methods read and replace the same store without a session.
constexpr const char* kBusy = "Le presse-papiers est ouvert par une autre application.";
constexpr const char* kNotOwner = "Le presse-papiers n'a pas été vidé par cette session.";
constexpr const char* kNoMemory = "Mémoire insuffisante pour copier les données dans le presse-papiers.";
constexpr const char* kNoText = "Le presse-papiers ne contient pas de texte.";
constexpr const char* kNoData = "Le presse-papiers ne contient pas ce format.";
constexpr const char* kBadName = "Nom de format de presse-papiers vide.";
constexpr const char* kTooLarge = "Le contenu du presse-papiers est trop volumineux pour être gardé.";
// The value of the two permission markers: not allowed.
const std::string kMarkerNo(4, '\0');

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // Taken as unsigned char because std::tolower is undefined for negative values, which accented
  // bytes would be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Gives a name its identifier, registering it on first use. Case is ignored: "Foo" and later "FOO"
// share one number, and format_names keeps the first spelling. The caller holds the mutex, since
// the maps and the counter may change.
template <class State>
std::uint32_t format_of(State& clip, std::string_view name) {
  auto key = lower_ascii(name);
  auto it = clip.formats.find(key);
  if (it != clip.formats.end()) return it->second;
  std::uint32_t id = clip.next_format++;
  clip.formats.emplace(key, id);
  clip.format_names.emplace(id, std::string(name));
  return id;
}

template <class State>
bool is_marker(const State& clip, std::uint32_t format) {
  auto name = clip.format_names.find(format);
  if (name == clip.format_names.end()) return false;
  return std::any_of(kMonitorMarkerFormatNames.begin(), kMonitorMarkerFormatNames.end(),
                     [&](std::string_view m) { return lower_ascii(m) == lower_ascii(name->second); });
}

}  // namespace

class ModelClipboardSession final : public ClipboardSession {
 public:
  ModelClipboardSession(DesktopModel& model, std::uint64_t id) : model_(model), id_(id) {}
  // Frees the clipboard before reporting, and reports once however much was set: empty() and three
  // set_data calls raise the sequence by one.
  ~ModelClipboardSession() override {
    std::lock_guard lock(model_.mutex_);
    if (model_.clip_.open_session == id_) model_.clip_.open_session = 0;
    if (changed_) model_.clipboard_changed();
  }

  // As the program's sessions do on every system: the markers go with whatever is set.
  Result<void> empty() override {
    std::lock_guard lock(model_.mutex_);
    auto& clip = model_.clip_;
    clip.data.clear();
    // set_data compares this with its own session, so nothing can be set before empty().
    clip.owner_session = id_;
    clip.owner_pid = model_.settings_.own_pid;
    // This marker works by being present: clipboard_changed looks for the key, not its bytes.
    clip.data[format_of(clip, kExcludeFromMonitorsFormatName)] = std::string();
    clip.data[format_of(clip, kHistoryAllowedFormatName)] = kMarkerNo;
    clip.data[format_of(clip, kCloudAllowedFormatName)] = kMarkerNo;
    changed_ = true;
    return {};
  }
  Result<void> set_text(std::string_view utf8) override { return set_data(kUnicodeTextFormat, std::string(utf8)); }
  Result<void> set_data(ClipboardFormat format, std::string bytes) override {
    std::lock_guard lock(model_.mutex_);
    auto& clip = model_.clip_;
    // Also refuses a session that lost its ownership since, as put_clipboard_content resets it.
    if (clip.owner_session != id_) return std::unexpected(kNotOwner);
    if (clip.set_fails) return std::unexpected(kNoMemory);
    clip.data[static_cast<std::uint32_t>(format)] = std::move(bytes);
    changed_ = true;
    return {};
  }
  bool has_format(ClipboardFormat format) const override {
    std::lock_guard lock(model_.mutex_);
    return model_.clip_.data.contains(static_cast<std::uint32_t>(format));
  }
  Result<std::string> text() const override {
    std::lock_guard lock(model_.mutex_);
    auto& clip = model_.clip_;
    // The text from alter_next_clipboard_read is given once, even when the clipboard holds no
    // text; the next read sees the store again.
    if (clip.altered_read) {
      std::string altered = std::move(*clip.altered_read);
      clip.altered_read.reset();
      return altered;
    }
    auto it = clip.data.find(static_cast<std::uint32_t>(kUnicodeTextFormat));
    if (it == clip.data.end()) return std::unexpected(kNoText);
    return it->second;
  }
  Result<std::string> data(ClipboardFormat format) const override {
    // Goes through text() so that an altered read applies here too, and before locking because
    // text() takes the mutex itself.
    if (format == kUnicodeTextFormat) return text();
    std::lock_guard lock(model_.mutex_);
    auto it = model_.clip_.data.find(static_cast<std::uint32_t>(format));
    if (it == model_.clip_.data.end()) return std::unexpected(kNoData);
    return it->second;
  }
  Result<ClipboardContent> content() const override {
    std::lock_guard lock(model_.mutex_);
    const auto& clip = model_.clip_;
    ClipboardContent out;
    std::size_t total = 0;
    for (const auto& [format, bytes] : clip.data) {
      // Left out because the session that puts this content back has written its own markers in
      // empty().
      if (is_marker(clip, format)) continue;
      total += bytes.size();
      // A total equal to the limit passes; one byte more refuses the whole content rather than
      // cutting it.
      if (total > kClipboardContentLimit) return std::unexpected(kTooLarge);
      out.formats.emplace_back(ClipboardFormat{format}, bytes);
    }
    return out;
  }
  // Stops at the first refusal; the formats set before it stay on the clipboard.
  Result<void> set_content(const ClipboardContent& content) override {
    for (const auto& [format, bytes] : content.formats) {
      if (auto set = set_data(format, bytes); !set) return set;
    }
    return {};
  }

 private:
  DesktopModel& model_;
  std::uint64_t id_;
  bool changed_ = false;
};

// Makes open() answer busy while it lives. Holds are counted, so with two of them the clipboard
// stays held until both are gone. The model must outlive it.
class ModelClipboardHold final : public ClipboardHold {
 public:
  explicit ModelClipboardHold(DesktopModel& model) : model_(model) {
    std::lock_guard lock(model_.mutex_);
    ++model_.clip_.holds;
  }
  ~ModelClipboardHold() override {
    std::lock_guard lock(model_.mutex_);
    --model_.clip_.holds;
  }

 private:
  DesktopModel& model_;
};

Result<std::unique_ptr<ClipboardSession>> ModelClipboard::open() {
  std::lock_guard lock(model_.mutex_);
  // A waiting Control+V whose window can read by now must paste before the session opens, since an
  // open session blocks pasting.
  model_.settle();
  auto& clip = model_.clip_;
  // Counts down: after refuse_clipboard_opens(2) two opens fail and the third meets the ordinary
  // checks.
  if (clip.refused_opens > 0) {
    --clip.refused_opens;
    return std::unexpected(kBusy);
  }
  if (clip.holds > 0 || clip.open_session != 0 || model_.agent_holds()) return std::unexpected(kBusy);
  clip.open_session = clip.next_session++;
  return std::make_unique<ModelClipboardSession>(model_, clip.open_session);
}

Result<ClipboardFormat> ModelClipboard::register_format(std::string_view name) {
  if (name.empty()) return std::unexpected(kBadName);
  std::lock_guard lock(model_.mutex_);
  return ClipboardFormat{format_of(model_.clip_, name)};
}

// An open session or a planned refusal does not count here, though open() refuses for both.
bool ModelClipboard::held_by_another() const {
  std::lock_guard lock(model_.mutex_);
  return model_.clip_.holds > 0 || model_.agent_holds();
}

std::uint32_t ModelClipboard::sequence_number() const {
  std::lock_guard lock(model_.mutex_);
  return model_.clip_.sequence;
}

void ModelClipboard::pause_between_opens() { model_.pause(kAccessorRetryDelay); }

// The end is excluded: after a change at 0 ms, an agent that reacts after 50 and holds for 100
// blocks from 50 up to, but not at, 150.
bool DesktopModel::agent_holds() const {
  if (!clip_.agent) return false;
  const auto t = now();
  return t >= clip_.agent_from && t < clip_.agent_until;
}

void DesktopModel::clipboard_changed() {
  auto& clip = clip_;
  ++clip.sequence;
  if (!clip.agent) return;
  clip.agent_from = now() + clip.agent->reacts_after;
  clip.agent_until = clip.agent_from + clip.agent->holds_for;
  // A well-behaved monitor leaves a content with the markers alone.
  const auto excluded = clip.formats.find(lower_ascii(kExcludeFromMonitorsFormatName));
  // The holding time is already set: the agent occupies the clipboard even for content it does not
  // record.
  if (excluded != clip.formats.end() && clip.data.contains(excluded->second)) return;
  const auto history = clip.formats.find(lower_ascii(kHistoryAllowedFormatName));
  if (history != clip.formats.end()) {
    auto it = clip.data.find(history->second);
    if (it != clip.data.end() && it->second == kMarkerNo) return;
  }
  auto text = clip.data.find(static_cast<std::uint32_t>(kUnicodeTextFormat));
  if (text == clip.data.end()) return;
  clip.history.push_back(text->second);
  while (clip.history.size() > kRecordLimit) clip.history.pop_front();
}


// --- Control

std::unique_ptr<ClipboardHold> DesktopModel::hold_clipboard() { return std::make_unique<ModelClipboardHold>(*this); }

void DesktopModel::refuse_clipboard_opens(int attempts) {
  std::lock_guard lock(mutex_);
  clip_.refused_opens = std::max(0, attempts);
}

void DesktopModel::set_clipboard_set_fails(bool fails) {
  std::lock_guard lock(mutex_);
  clip_.set_fails = fails;
}

void DesktopModel::alter_next_clipboard_read(std::string text) {
  std::lock_guard lock(mutex_);
  clip_.altered_read = std::move(text);
}

std::optional<std::string> DesktopModel::clipboard_text() const {
  std::lock_guard lock(mutex_);
  auto it = clip_.data.find(static_cast<std::uint32_t>(kUnicodeTextFormat));
  if (it == clip_.data.end()) return std::nullopt;
  return it->second;
}

// Looks the name up without registering it, unlike format_of.
std::optional<std::string> DesktopModel::clipboard_data(std::string_view format_name) const {
  std::lock_guard lock(mutex_);
  auto f = clip_.formats.find(lower_ascii(format_name));
  if (f == clip_.formats.end()) return std::nullopt;
  auto it = clip_.data.find(f->second);
  if (it == clip_.data.end()) return std::nullopt;
  return it->second;
}

void DesktopModel::put_clipboard_text(std::string text) {
  put_clipboard_content(ClipboardContent{{{kUnicodeTextFormat, std::move(text)}}});
}

// Acts as another application: no owner and no added markers, so an agent may record the text.
// Neither holds nor an open session stop it.
void DesktopModel::put_clipboard_content(ClipboardContent content) {
  std::lock_guard lock(mutex_);
  // Pastes that can already be read take the old content before it is cleared.
  settle();
  clip_.data.clear();
  clip_.owner_session = 0;
  clip_.owner_pid = 0;
  for (auto& [format, bytes] : content.formats) clip_.data[static_cast<std::uint32_t>(format)] = std::move(bytes);
  clipboard_changed();
}

ProcessId DesktopModel::clipboard_owner() const {
  std::lock_guard lock(mutex_);
  return clip_.owner_pid;
}

void DesktopModel::set_clipboard_agent(std::optional<ClipboardAgent> agent) {
  std::lock_guard lock(mutex_);
  clip_.agent = agent;
  // A new agent holds nothing until the next change; the history stays.
  clip_.agent_from = clip_.agent_until = {};
}

std::vector<std::string> DesktopModel::clipboard_history() const {
  std::lock_guard lock(mutex_);
  return {clip_.history.begin(), clip_.history.end()};
}

}  // namespace tevra::platform::desktop::model
