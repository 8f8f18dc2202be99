// The clipboard and injected keyboard input on Windows.
#include <algorithm>
#include <cstring>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/windows/win32_desktop.hpp"
#include "vocabulary/utf8.hpp"

namespace tevra::platform::desktop::win32 {
namespace {

constexpr const char* kNotOwner = "Le presse-papiers n'a pas été vidé par cette session.";
constexpr const char* kNoText = "Le presse-papiers ne contient pas de texte.";
constexpr const char* kNoData = "Le presse-papiers ne contient pas ce format.";
constexpr const char* kBadName = "Nom de format de presse-papiers vide.";
constexpr const char* kPartial = "L'injection a été bloquée par une autre entrée.";
constexpr const char* kBadText = "Le texte à taper n'est pas de l'UTF-8 valide.";
constexpr const char* kModifierHeld = "Une touche de modification est tenue : la frappe changerait de sens.";
constexpr const char* kTooLarge = "Le contenu du presse-papiers est trop volumineux pour être gardé.";
constexpr const char* kNoOwner = "Aucune fenêtre ne peut posséder le presse-papiers.";
constexpr wchar_t kOwnerClass[] = L"TevraClipboardOwner";

// Formats whose data is a system object (a bitmap, a metafile, a palette, one the owner draws
// itself), not a block of bytes: the system offers the bitmaps as bytes too (CF_DIB).
bool is_bytes_format(UINT format) {
  switch (format) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE: return false;
    default: return format < CF_GDIOBJFIRST || format > CF_GDIOBJLAST;
  }
}

UINT registered(std::string_view name) { return ::RegisterClipboardFormatW(widen(name).c_str()); }

// Moveable global memory holding `bytes`, for SetClipboardData, which owns it once it succeeds.
Result<HGLOBAL> global_copy(const void* bytes, std::size_t size) {
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return last_error();
  void* target = ::GlobalLock(memory);
  if (!target) {
    ::GlobalFree(memory);
    return last_error();
  }
  std::memcpy(target, bytes, size);
  ::GlobalUnlock(memory);
  return memory;
}

Result<void> put(UINT format, const void* bytes, std::size_t size) {
  auto memory = global_copy(bytes, size);
  if (!memory) return std::unexpected(memory.error());
  if (!::SetClipboardData(format, *memory)) {
    auto error = last_error();
    ::GlobalFree(*memory);
    return error;
  }
  return {};
}

// The bytes of a clipboard format, as its owner stored them.
Result<std::string> get(UINT format, const char* missing) {
  HANDLE data = ::GetClipboardData(format);
  if (!data) return std::unexpected(missing);
  const void* bytes = ::GlobalLock(data);
  if (!bytes) return last_error();
  std::string out(static_cast<const char*>(bytes), ::GlobalSize(data));
  ::GlobalUnlock(data);
  return out;
}

class Win32ClipboardSession final : public ClipboardSession {
 public:
  ~Win32ClipboardSession() override { ::CloseClipboard(); }

  // The markers go with everything this program puts on the clipboard: the history, its cloud
  // sync and the other monitors leave the dictation alone.
  Result<void> empty() override {
    if (!::EmptyClipboard()) return last_error();
    emptied_ = true;
    const DWORD no = 0;
    for (std::string_view marker : kMonitorMarkerFormatNames) {
      const UINT format = registered(marker);
      if (format == 0) return last_error();
      if (auto set = put(format, &no, sizeof no); !set) return set;
    }
    return {};
  }
  Result<void> set_text(std::string_view utf8) override {
    if (!emptied_) return std::unexpected(kNotOwner);
    const std::wstring wide = widen(utf8);
    return put(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  }
  Result<void> set_data(ClipboardFormat format, std::string bytes) override {
    if (format == kUnicodeTextFormat) return set_text(bytes);
    if (!emptied_) return std::unexpected(kNotOwner);
    // Text formats end with a terminating zero that their readers look for.
    bytes.push_back('\0');
    return put(static_cast<UINT>(format), bytes.data(), bytes.size());
  }
  bool has_format(ClipboardFormat format) const override {
    return ::IsClipboardFormatAvailable(static_cast<UINT>(format));
  }
  Result<std::string> text() const override {
    HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
    if (!data) return std::unexpected(kNoText);
    const auto* units = static_cast<const wchar_t*>(::GlobalLock(data));
    if (!units) return last_error();
    // Up to the terminating zero, which the memory block may be larger than.
    const std::size_t capacity = ::GlobalSize(data) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < capacity && units[length] != L'\0') ++length;
    std::string out = narrow({units, length});
    ::GlobalUnlock(data);
    return out;
  }
  Result<std::string> data(ClipboardFormat format) const override {
    if (format == kUnicodeTextFormat) return text();
    auto bytes = get(static_cast<UINT>(format), kNoData);
    if (!bytes) return bytes;
    // A registered text format is read up to its terminating zero.
    if (auto end = bytes->find('\0'); end != std::string::npos) bytes->resize(end);
    return bytes;
  }
  Result<ClipboardContent> content() const override {
    std::vector<UINT> markers;
    for (std::string_view marker : kMonitorMarkerFormatNames) markers.push_back(registered(marker));
    ClipboardContent out;
    std::size_t total = 0;
    for (UINT format = ::EnumClipboardFormats(0); format != 0; format = ::EnumClipboardFormats(format)) {
      if (!is_bytes_format(format) || std::find(markers.begin(), markers.end(), format) != markers.end()) continue;
      HANDLE data = ::GetClipboardData(format);
      const SIZE_T size = data ? ::GlobalSize(data) : 0;
      if (size == 0) continue;  // not a memory block after all
      total += size;
      if (total > kClipboardContentLimit) return std::unexpected(kTooLarge);
      const void* bytes = ::GlobalLock(data);
      if (!bytes) continue;
      out.formats.emplace_back(ClipboardFormat{format}, std::string(static_cast<const char*>(bytes), size));
      ::GlobalUnlock(data);
    }
    return out;
  }
  Result<void> set_content(const ClipboardContent& content) override {
    if (!emptied_) return std::unexpected(kNotOwner);
    for (const auto& [format, bytes] : content.formats) {
      if (auto set = put(static_cast<UINT>(format), bytes.data(), bytes.size()); !set) return set;
    }
    return {};
  }

 private:
  bool emptied_ = false;
};

// The keyboard layout of the window in front, which turns keys into characters for it.
HKL foreground_layout() { return ::GetKeyboardLayout(::GetWindowThreadProcessId(::GetForegroundWindow(), nullptr)); }

// Keys of the extended set (the navigation block, the right-hand Control and Alt): their scan
// code goes with the extended flag, or a reader of scan codes sees the numeric keypad's key.
bool is_extended_key(WORD key) {
  switch (key) {
    case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME: case VK_LEFT: case VK_UP: case VK_RIGHT:
    case VK_DOWN: case VK_INSERT: case VK_DELETE: case VK_RCONTROL: case VK_RMENU: case VK_LWIN:
    case VK_RWIN: case VK_APPS: case VK_DIVIDE: case VK_NUMLOCK:
      return true;
    default:
      return false;
  }
}

// A virtual key with its scan code under the layout: applications that read scan codes (the
// client of a remote session sends those, not virtual keys) see the key that was meant.
INPUT virtual_input(WORD key, bool up, HKL layout) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = key;
  in.ki.wScan = static_cast<WORD>(::MapVirtualKeyExW(key, MAPVK_VK_TO_VSC, layout));
  if (is_extended_key(key)) in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  if (up) in.ki.dwFlags |= KEYEVENTF_KEYUP;
  return in;
}

// The events of one key press or release: a virtual key, or a character typed as its key when
// the layout of the window in front has one without modifiers, as a Unicode character otherwise.
void append_key(std::vector<INPUT>& out, const Key& key, bool up) {
  HKL layout = foreground_layout();
  if (const auto* v = std::get_if<VirtualKey>(&key.value)) {
    out.push_back(virtual_input(static_cast<WORD>(*v), up, layout));
    return;
  }
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  {
    const char32_t c = std::get<char32_t>(key.value);
    const SHORT scan = c <= 0xFFFF ? ::VkKeyScanExW(static_cast<wchar_t>(c), layout) : SHORT(-1);
    if (scan != -1 && (scan & 0xFF00) == 0) {
      out.push_back(virtual_input(static_cast<WORD>(scan & 0xFF), up, layout));
      return;
    } else {
      std::wstring units = widen(utf8::encode(std::u32string(1, c)));
      for (wchar_t unit : units) {
        INPUT u{};
        u.type = INPUT_KEYBOARD;
        u.ki.wScan = static_cast<WORD>(unit);
        u.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
        out.push_back(u);
      }
      return;
    }
  }
  if (up) in.ki.dwFlags |= KEYEVENTF_KEYUP;
  out.push_back(in);
}

void append_unicode(std::vector<INPUT>& out, wchar_t unit, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = static_cast<WORD>(unit);
  in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
  out.push_back(in);
}

void append_virtual(std::vector<INPUT>& out, WORD key, bool up) { out.push_back(virtual_input(key, up, foreground_layout())); }

Modifiers modifiers_down() {
  const auto down = [](int key) { return (::GetAsyncKeyState(key) & 0x8000) != 0; };
  Modifiers held = 0;
  if (down(VK_SHIFT)) held |= modifier::kShift;
  if (down(VK_CONTROL)) held |= modifier::kControl;
  if (down(VK_MENU)) held |= modifier::kAlt;
  if (down(VK_LWIN) || down(VK_RWIN)) held |= modifier::kWindows;
  return held;
}

// Fewer events taken than given is a failure: the rest of a chord or a text did not go in.
Result<void> send_all(std::vector<INPUT>& events) {
  if (events.empty()) return {};
  const UINT taken = ::SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
  if (taken != events.size()) return std::unexpected(kPartial);
  return {};
}

class Win32KeySimulator final : public KeySimulator {
 public:
  Modifiers held_by_others() const override { return static_cast<Modifiers>(modifiers_down() & ~pressed_); }
  Result<void> press(Key key) override { return send(key, {false}); }
  Result<void> release(Key key) override { return send(key, {true}); }
  Result<void> click(Key key) override { return send(key, {false, true}); }
  Result<void> type_text(std::string_view text) override {
    if (!tevra::is_valid_utf8(text)) return std::unexpected(kBadText);
    if (held_by_others() != 0) return std::unexpected(kModifierHeld);
    std::vector<INPUT> events;
    const std::wstring wide = widen(text);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      const wchar_t c = wide[i];
      // A line break (CR LF, CR or LF) is one press of Enter, as a typist would make it.
      if (c == L'\r' || c == L'\n') {
        if (c == L'\r' && i + 1 < wide.size() && wide[i + 1] == L'\n') ++i;
        append_virtual(events, VK_RETURN, false);
        append_virtual(events, VK_RETURN, true);
        continue;
      }
      append_unicode(events, c, false);
      append_unicode(events, c, true);
    }
    return send_all(events);
  }

 private:
  Result<void> send(const Key& key, std::initializer_list<bool> ups) {
    const auto* v = std::get_if<VirtualKey>(&key.value);
    const Modifiers mod = v ? modifier_of(*v) : Modifiers{0};
    // Letting a key go is always safe: only what goes down under another's modifier is refused.
    const bool goes_down = !*ups.begin();
    if (mod == 0 && goes_down && held_by_others() != 0) return std::unexpected(kModifierHeld);
    std::vector<INPUT> events;
    for (bool up : ups) append_key(events, key, up);
    auto sent = send_all(events);
    if (sent && mod != 0) pressed_ = static_cast<Modifiers>(*(ups.end() - 1) ? pressed_ & ~mod : pressed_ | mod);
    return sent;
  }
  Modifiers pressed_ = 0;  // the modifiers this simulator holds down
};

}  // namespace

Win32Clipboard::~Win32Clipboard() {
  // The thread ends with its loop; the process may be ending already, so it is not waited for.
  if (owner_thread_ != 0) ::PostThreadMessageW(owner_thread_, WM_QUIT, 0, 0);
}

HWND Win32Clipboard::owner_window() {
  std::call_once(owner_once_, [this] {
    std::promise<std::pair<HWND, DWORD>> made;
    auto ready = made.get_future();
    std::thread([&made] {
      const HINSTANCE instance = ::GetModuleHandleW(nullptr);
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = ::DefWindowProcW;
      wc.hInstance = instance;
      wc.lpszClassName = kOwnerClass;
      ::RegisterClassExW(&wc);
      HWND window = ::CreateWindowExW(0, kOwnerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
      made.set_value({window, ::GetCurrentThreadId()});
      if (!window) return;
      MSG m;
      while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
      ::DestroyWindow(window);
    }).detach();
    const auto [window, thread] = ready.get();
    owner_thread_ = thread;
    owner_ = window;
  });
  return owner_;
}

Result<std::unique_ptr<ClipboardSession>> Win32Clipboard::open() {
  // A session without a window would have its data refused.
  HWND owner = owner_window();
  if (!owner) return std::unexpected(kNoOwner);
  if (!::OpenClipboard(owner)) return last_error();
  return std::make_unique<Win32ClipboardSession>();
}

bool Win32Clipboard::held_by_another() const {
  HWND open = ::GetOpenClipboardWindow();
  return open != nullptr && open != owner_;
}

Result<ClipboardFormat> Win32Clipboard::register_format(std::string_view name) {
  if (name.empty()) return std::unexpected(kBadName);
  const UINT format = ::RegisterClipboardFormatW(widen(name).c_str());
  if (format == 0) return last_error();
  return ClipboardFormat{format};
}


Result<std::unique_ptr<KeySimulator>> Win32Keyboard::simulator() {
  // Input goes to the input desktop; without one (a locked session) nothing can be typed.
  HDESK desk = ::OpenInputDesktop(0, FALSE, GENERIC_READ);
  if (!desk) return last_error();
  ::CloseDesktop(desk);
  return std::make_unique<Win32KeySimulator>();
}

Modifiers Win32Keyboard::held_modifiers() const { return modifiers_down(); }

std::size_t Win32Keyboard::send_input(std::span<const KeyInput> events) {
  std::vector<INPUT> inputs;
  inputs.reserve(events.size());
  for (const auto& e : events) {
    if (e.unicode != 0) {
      // A character outside the basic plane is two events; counted back as one below.
      std::wstring units = widen(utf8::encode(std::u32string(1, e.unicode)));
      for (wchar_t unit : units) append_unicode(inputs, unit, e.up);
    } else {
      append_virtual(inputs, static_cast<WORD>(e.key), e.up);
    }
  }
  if (inputs.empty()) return 0;
  const UINT taken = ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (taken == inputs.size()) return events.size();
  // Some were refused: how many of the given events went in whole.
  std::size_t whole = 0;
  std::size_t used = 0;
  for (const auto& e : events) {
    const std::size_t n = e.unicode > 0xFFFF ? 2 : 1;
    if (used + n > taken) break;
    used += n;
    ++whole;
  }
  return whole;
}

}  // namespace tevra::platform::desktop::win32
