// Windows, z-order, foreground, monitors, messages, subclassing and the application bar of the
// desktop model.
#include "platform/desktop/model/model.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <thread>
#include <utility>

namespace tevra::platform::desktop::model {
namespace {

// The texts the system gives for these failures.
constexpr const char* kInvalidWindow = "Handle de fenêtre non valide.";
constexpr const char* kInvalidMonitor = "Handle de moniteur non valide.";
constexpr const char* kQueryRefused = "La requête a été refusée par le gestionnaire de fenêtres.";
constexpr const char* kProcessInaccessible = "Accès refusé.";
constexpr const char* kNoProcess = "Paramètre incorrect.";
constexpr const char* kNotAnswering = "La fenêtre ne répond pas : délai d'attente dépassé.";

// Grows a visible outline by the invisible borders.
Rect outer_of(Rect visible, Margins m) {
  return {visible.left - m.left, visible.top - m.top, visible.right + m.right, visible.bottom + m.bottom};
}
// Undoes outer_of: with borders of 7 left, 0 top, 7 right and 7 bottom, {93, 100, 507, 407} gives
// {100, 100, 500, 400}.
Rect visible_of(Rect outer, Margins m) {
  return {outer.left + m.left, outer.top + m.top, outer.right - m.right, outer.bottom - m.bottom};
}

std::int64_t overlap_area(const Rect& a, const Rect& b) {
  std::int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  std::int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  // Both signs are tested because rectangles apart in both directions give two negative lengths,
  // whose product would look like an area.
  return (w > 0 && h > 0) ? w * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
std::int64_t distance2(const Rect& a, const Rect& b) {
  std::int64_t dx = std::max<std::int64_t>({0, b.left - a.right, a.left - b.right});
  std::int64_t dy = std::max<std::int64_t>({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

DesktopModel::DesktopModel(ModelSettings settings) : settings_(std::move(settings)) {
  // The program's own process is known from the start, so process_image_path can answer for it
  // before any window exists.
  processes_[settings_.own_pid] = ProcessRec{settings_.own_image_path, false, 0};
  std::vector<MonitorSpec> specs = settings_.monitors;
  // The list is copied and cleared first; from here on monitors_ holds the monitors, filled
  // through add_monitor.
  settings_.monitors.clear();
  bool any_primary = std::any_of(specs.begin(), specs.end(), [](const MonitorSpec& s) { return s.primary; });
  // Without a marked monitor the first becomes primary. With several marked, add_monitor unmarks
  // the earlier ones, so the last wins.
  if (!specs.empty() && !any_primary) specs.front().primary = true;
  for (const auto& desc : specs) add_monitor(desc);
  if (settings_.shell_windows && !monitors_.empty()) {
    // The shell's windows go on the first monitor of the list, the one GetTaskbarPos also answers
    // for.
    const MonitorSpec primary = monitors_.front().desc;
    ForeignWindowSpec desk;
    desk.pid = 1000;
    desk.image_path = "C:\\Windows\\explorer.exe";
    desk.class_name = "Progman";
    desk.title = "Program Manager";
    desk.rect = primary.rect;
    desk.style = style::kPopup;
    auto progman = create_foreign_window(desk);
    // A new window enters at the front of its band, so the desktop's window is sent to the back.
    // The empty rectangle is ignored because of the no-move and no-size flags.
    if (progman) (void)set_window_pos(*progman, kBottom, {}, pos::kNoMove | pos::kNoSize | pos::kNoActivate);
    ForeignWindowSpec tray = desk;
    tray.class_name = "Shell_TrayWnd";
    tray.title = "";
    tray.ex_style = ex_style::kTopmost | ex_style::kToolWindow;
    // The strip between the work area and the monitor's lower edge: a monitor {0, 0, 1920, 1080}
    // whose work area ends at 1040 gives {0, 1040, 1920, 1080}.
    tray.rect = {primary.rect.left, primary.work.bottom, primary.rect.right, primary.rect.bottom};
    (void)create_foreign_window(tray);
  }
}

DesktopModel::~DesktopModel() = default;

// --- Lookup helpers (locked)

DesktopModel::WindowRec* DesktopModel::find(WindowHandle h) {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : &it->second;
}
const DesktopModel::WindowRec* DesktopModel::find(WindowHandle h) const {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : &it->second;
}

// Visibility and state live in their own fields, so the style bits are put together on each read.
// record_of and set_window_style strip the same three bits, which keeps the fields the one source.
std::uint32_t DesktopModel::full_style(const WindowRec& w) const {
  std::uint32_t s = w.style;
  if (w.visible) s |= style::kVisible;
  if (w.state == Placement::State::Minimized) s |= style::kMinimize;
  if (w.state == Placement::State::Maximized) s |= style::kMaximize;
  return s;
}
std::uint32_t DesktopModel::full_ex_style(const WindowRec& w) const {
  return w.topmost ? (w.ex_style | ex_style::kTopmost) : w.ex_style;
}

// A window shows only if it and its ancestors are visible. A parent handle that no longer resolves
// ends the walk as if the top had been reached.
bool DesktopModel::visible_chain(const WindowRec& w) const {
  const WindowRec* cur = &w;
  while (cur) {
    if (!cur->visible) return false;
    cur = cur->parent == kNoWindow ? nullptr : find(cur->parent);
  }
  return true;
}

// Follows parents, not owners: an owned top-level window is its own root. An unknown handle gives
// kNoWindow, which callers pass on to find() to get null.
WindowHandle DesktopModel::root_of(WindowHandle h) const {
  const WindowRec* w = find(h);
  if (!w) return kNoWindow;
  while (w->parent != kNoWindow) {
    const WindowRec* p = find(w->parent);
    if (!p) break;
    w = p;
  }
  return w->handle;
}

// The list that holds the window's place in the z-order, front first. Null when the parent is
// already gone, as happens for children during destroy_window.
std::vector<WindowHandle>* DesktopModel::siblings_of(const WindowRec& w) {
  if (w.parent == kNoWindow) return &z_;
  WindowRec* p = find(w.parent);
  return p ? &p->children : nullptr;
}

// Puts a top-level window at the front or the back of its band (topmost or not).
void DesktopModel::put_in_band(WindowHandle h, bool topmost, bool front) {
  // Removed before the split is looked for, so the window's old place cannot shift it.
  std::erase(z_, h);
  if (WindowRec* w = find(h)) w->topmost = topmost;
  // The bands: [0, split) topmost, [split, end) the others.
  auto split = std::find_if(z_.begin(), z_.end(), [this](WindowHandle o) {
    const WindowRec* r = find(o);
    return !r || !r->topmost;
  });
  // With z_ = [T1, T2, A, B] and T1, T2 topmost, B brought to the front of its own band gives [T1,
  // T2, B, A]; made topmost and put in front it gives [B, T1, T2, A].
  if (topmost) {
    z_.insert(front ? z_.begin() : split, h);
  } else {
    z_.insert(front ? split : z_.end(), h);
  }
}

void DesktopModel::raise(WindowRec& w, InsertAfter where) {
  auto* list = siblings_of(w);
  if (!list) return;
  if (w.parent != kNoWindow) {
    // Children have no topmost band.
    std::erase(*list, w.handle);
    // Top, Topmost and NoTopmost all mean the front for a child.
    switch (where.place) {
      case InsertAfter::Place::Bottom: list->push_back(w.handle); break;
      case InsertAfter::Place::After: {
        auto it = std::find(list->begin(), list->end(), where.window);
        // A reference that is not a sibling also puts the child in front.
        list->insert(it == list->end() ? list->begin() : it + 1, w.handle);
        break;
      }
      default: list->insert(list->begin(), w.handle); break;
    }
    return;
  }
  switch (where.place) {
    case InsertAfter::Place::Top: put_in_band(w.handle, w.topmost, true); break;
    case InsertAfter::Place::Topmost: put_in_band(w.handle, true, true); break;
    case InsertAfter::Place::NoTopmost:
      // Only a topmost window changes band; the others stay where they are.
      if (w.topmost) put_in_band(w.handle, false, true);
      break;
    // Going to the bottom takes the topmost mark away as well.
    case InsertAfter::Place::Bottom: put_in_band(w.handle, false, false); break;
    case InsertAfter::Place::After: {
      const WindowRec* a = find(where.window);
      // With a missing reference, a child window or the window itself as reference, the order
      // stays as it is.
      if (!a || a->handle == w.handle || a->parent != kNoWindow) break;
      std::erase(z_, w.handle);
      // Takes the neighbour's mark so that the topmost windows stay together at the front of z_,
      // which put_in_band relies on to find the split.
      w.topmost = a->topmost;
      // Searched after the removal, which invalidates earlier positions in the vector.
      auto it = std::find(z_.begin(), z_.end(), a->handle);
      z_.insert(it + 1, w.handle);
      break;
    }
  }
}

// Stores the record under a new handle and puts the window in front of its siblings. The caller
// holds the mutex and has checked the parent: a child of an unknown parent would be in no list.
WindowHandle DesktopModel::allocate_window(WindowRec rec) {
  WindowHandle h{next_window_};
  next_window_ += 0x10;
  rec.handle = h;
  // Read before the record is moved into the map.
  bool topmost = rec.topmost;
  WindowHandle parent = rec.parent;
  windows_.emplace(h, std::move(rec));
  if (parent == kNoWindow) {
    put_in_band(h, topmost, true);
  } else if (WindowRec* p = find(parent)) {
    p->children.insert(p->children.begin(), h);
  }
  return h;
}

// --- Monitors (locked helpers)

const DesktopModel::MonitorRec* DesktopModel::monitor_rec(MonitorHandle h) const {
  for (const auto& m : monitors_)
    if (m.handle == h) return &m;
  return nullptr;
}

// Starts from the monitor's own work area and takes off each bar that has a rectangle, keeping the
// tightest limit per edge. With a work area {0, 0, 1920, 1040}, right-hand bars starting at 1620
// and 1320 leave a right limit of 1320. A bar that is registered but not yet placed reserves
// nothing.
Rect DesktopModel::work_area(const MonitorRec& m) const {
  Rect work = m.desc.work;
  for (const auto& bar : app_bars_) {
    if (bar.monitor != m.handle || !bar.record.rect) continue;
    const Rect& r = *bar.record.rect;
    switch (bar.record.edge) {
      case AppBarEdge::Left: work.left = std::max(work.left, r.right); break;
      case AppBarEdge::Top: work.top = std::max(work.top, r.bottom); break;
      case AppBarEdge::Right: work.right = std::min(work.right, r.left); break;
      case AppBarEdge::Bottom: work.bottom = std::min(work.bottom, r.top); break;
    }
  }
  return work;
}

// The monitor with the largest overlap wins, and the earlier one on a tie. The fallback matters
// only without any overlap, which includes an empty rectangle. Even Primary and Nearest give null
// when there are no monitors, so callers must check.
const DesktopModel::MonitorRec* DesktopModel::monitor_for_rect(const Rect& r, MonitorFallback fallback) const {
  const MonitorRec* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& m : monitors_) {
    std::int64_t a = overlap_area(r, m.desc.rect);
    if (a > best_area) best = &m, best_area = a;
  }
  if (best) return best;
  switch (fallback) {
    case MonitorFallback::Null: return nullptr;
    case MonitorFallback::Primary:
      for (const auto& m : monitors_)
        if (m.desc.primary) return &m;
      return monitors_.empty() ? nullptr : &monitors_.front();
    case MonitorFallback::Nearest: {
      std::int64_t best_d = std::numeric_limits<std::int64_t>::max();
      for (const auto& m : monitors_) {
        std::int64_t d = distance2(r, m.desc.rect);
        if (d < best_d) best = &m, best_d = d;
      }
      return best;
    }
  }
  return nullptr;
}

Rect DesktopModel::maximized_rect(const WindowRec& w) const {
  // A minimized or maximized window is judged by where it would be restored, since its current
  // rectangle need not lie on that monitor.
  Rect basis = w.state == Placement::State::Normal ? w.rect : w.normal_rect;
  const MonitorRec* m = monitor_for_rect(basis, MonitorFallback::Primary);
  if (!m) return w.rect;
  // Grown by the invisible borders so that the visible outline fills the work area: with 8 on each
  // side, {0, 0, 1920, 1040} becomes {-8, -8, 1928, 1048}.
  return outer_of(work_area(*m), w.frame);
}

// --- Changes that cause notifications (locked)

void DesktopModel::change_rect(WindowRec& w, Rect rect, std::uint32_t extra_flags, Notices& out, bool force) {
  std::uint32_t flags = extra_flags;
  if (rect.left == w.rect.left && rect.top == w.rect.top) flags |= pos::kNoMove;
  if (rect.width() == w.rect.width() && rect.height() == w.rect.height()) flags |= pos::kNoSize;
  // A notice is left out only if the place, size, visibility, frame and z-order all stay and the
  // caller does not force one. Without the no-z-order flag the same rectangle still gives a
  // notice.
  bool unchanged = (flags & pos::kNoMove) && (flags & pos::kNoSize) &&
                   !(flags & (pos::kShowWindow | pos::kHideWindow | pos::kFrameChanged)) && (flags & pos::kNoZOrder) &&
                   !force;
  w.rect = rect;
  // Runs before the early return. Outside the normal state the restore rectangle is left alone, so
  // a maximized window remembers where it was.
  if (w.state == Placement::State::Normal) w.normal_rect = rect;
  if (unchanged) return;
  Notice n;
  n.window = w.handle;
  n.message.id = msg::kWindowPosChanged;
  // Kept by value in the notice; deliver_all sets the message's pointer to it.
  n.pos = WindowPosChange{w.handle, rect, flags};
  out.push_back(n);
}

// Changes the state and gathers the activation messages without sending them: the caller holds the
// mutex and must call deliver_all after releasing it. Showing and raising the window is also the
// caller's part.
void DesktopModel::set_foreground(WindowHandle h, Notices& out) {
  WindowHandle old = foreground_;
  WindowRec* w = find(h);
  if (!w) return;
  // The child that last had the focus gets it back if it still belongs to this window; otherwise
  // the window itself does. This comes before the return below, so activating the foreground
  // window again also refreshes the focus.
  focus_ = (w->focus_child != kNoWindow && root_of(w->focus_child) == h) ? w->focus_child : h;
  if (old == h) return;
  foreground_ = h;
  // The old window hears that it is inactive before the new one hears that it is active. One that
  // no longer exists is passed over.
  if (old != kNoWindow && find(old)) {
    Notice n;
    n.window = old;
    n.message = Message{msg::kActivate, activate::kInactive, static_cast<std::int64_t>(to_integer(h))};
    out.push_back(n);
  }
  Notice n;
  n.window = h;
  n.message = Message{msg::kActivate, activate::kActive, static_cast<std::int64_t>(to_integer(old))};
  out.push_back(n);
  // The foreground-change hooks see it on their own threads.
  for (const auto& [handle, hook] : hooks_) {
    if (!hook.foreground) continue;
    if (hook.skip_own_process && w->pid == settings_.own_pid) continue;
    QueueItem item;
    item.kind = QueueItem::Kind::WinEvt;
    item.hook = handle;
    item.event = WinEvent{kEventSystemForeground, h, kObjectIdWindow, 0, w->thread};
    // Counted only if the queue took it; otherwise wait_for_hooks would wait for an event that no
    // loop can deliver.
    if (enqueue(hook.thread, std::move(item))) ++pending_hook_items_;
  }
}

// The window stops being able to hold the foreground (hidden, minimized, destroyed): the next
// window in z-order that can take it does.
void DesktopModel::leave_foreground(WindowHandle h, Notices& out) {
  // Cleared before a successor is chosen, because set_foreground below sets the new focus. The
  // window must still be in windows_ for root_of to work, so destroy_window calls this before
  // erasing it.
  if (root_of(focus_) == h || focus_ == h) focus_ = kNoWindow;
  if (foreground_ != h) return;
  for (WindowHandle cand : z_) {
    if (cand == h) continue;
    const WindowRec* c = find(cand);
    // Windows marked by destroy_window are skipped, so the foreground does not pass to one about
    // to vanish with its owner or parent.
    if (!c || !c->visible || c->destroying || c->state == Placement::State::Minimized) continue;
    // Passes over windows such as the shell's tray, which is a tool window.
    if (c->ex_style & (ex_style::kNoActivate | ex_style::kToolWindow)) continue;
    set_foreground(cand, out);
    return;
  }
  foreground_ = kNoWindow;
  focus_ = kNoWindow;
}

// Fits the maximized top-level windows of one monitor to its work area after a bar has changed it.
// The monitor is found from the restore rectangle, as in maximized_rect. Windows that already fit
// get no notice.
void DesktopModel::refit_maximized(MonitorHandle monitor, Notices& out) {
  for (WindowHandle h : z_) {
    WindowRec* w = find(h);
    if (!w || w->state != Placement::State::Maximized) continue;
    const MonitorRec* m = monitor_for_rect(w->normal_rect, MonitorFallback::Primary);
    if (!m || m->handle != monitor) continue;
    Rect target = maximized_rect(*w);
    if (target != w->rect) change_rect(*w, target, pos::kNoZOrder | pos::kNoActivate, out);
  }
}

// Keeps the latest kRecordLimit messages, dropping the oldest. Called with the mutex held.
void DesktopModel::record(MessageRecord r) {
  messages_.push_back(r);
  while (messages_.size() > kRecordLimit) messages_.pop_front();
}

// --- Delivery (unlocked)

MessageResult DesktopModel::deliver(WindowHandle h, const Message& m) {
  std::vector<std::shared_ptr<Subclass>> chain;
  {
    std::lock_guard lock(mutex_);
    const WindowRec* w = find(h);
    // A window destroyed since the message was gathered simply does not get it.
    if (!w) return 0;
    // A copy, so the procedures run without the lock and may call the model, or add and remove
    // subclasses, without disturbing this delivery. The shared pointers keep removed entries alive
    // until it ends.
    chain = w->subclasses;
  }
  return call_chain(h, chain, 0, m);
}

// Calls entry i and gives it a function that goes on with entry i + 1; after the last comes
// default_proc. With two subclasses the order is 0, 1, default. An entry that does not call next
// stops the message there, and one that does may pass on a changed message. next refers to the
// chain, so it must not be kept beyond the call.
MessageResult DesktopModel::call_chain(WindowHandle h, const std::vector<std::shared_ptr<Subclass>>& chain,
                                       std::size_t i, const Message& m) {
  if (i >= chain.size()) return default_proc(h, m);
  NextProc next = [this, h, &chain, i](const Message& passed) { return call_chain(h, chain, i + 1, passed); };
  return chain[i]->proc(h, m, next);
}

MessageResult DesktopModel::default_proc(WindowHandle h, const Message& m) {
  switch (m.id) {
    case msg::kSysCommand:
      // Only the bits under the mask name the command; the others are ignored.
      switch (m.wparam & sys_command::kMask) {
        case sys_command::kMinimize: show_window(h, ShowCommand::Minimize); break;
        case sys_command::kMaximize: show_window(h, ShowCommand::Maximize); break;
        case sys_command::kRestore: show_window(h, ShowCommand::Restore); break;
        // Delivered as a message instead of destroying directly, so the subclasses see it and can
        // keep the window open.
        case sys_command::kClose: deliver(h, Message{msg::kClose}); break;
        default: break;
      }
      return 0;
    case msg::kClose: destroy_window(h); return 0;
    case msg::kPaste: {
      std::lock_guard lock(mutex_);
      // paste_into_field expects the mutex to be held and the window to have a field.
      if (WindowRec* w = find(h); w && w->field) paste_into_field(*w, Arrival::Way::PasteMessage);
      return 0;
    }
    default: return 0;
  }
}

void DesktopModel::deliver_all(Notices& notices) {
  for (auto& n : notices) {
    // Set only here: the notice was copied into the list, so an earlier pointer would have pointed
    // at the local it came from.
    if (n.message.id == msg::kWindowPosChanged) n.message.pos = &n.pos;
    deliver(n.window, n.message);
  }
}

// --- Process and threads

ThreadId DesktopModel::thread_id_locked() {
  // A thread gets its number the first time it is seen. Foreign processes draw theirs from the
  // same counter, so the two kinds do not collide.
  auto [it, added] = threads_.try_emplace(std::this_thread::get_id(), 0);
  if (added) it->second = next_thread_++;
  return it->second;
}

ThreadId DesktopModel::current_thread_id() {
  std::lock_guard lock(mutex_);
  return thread_id_locked();
}

unsigned DesktopModel::processor_count() const {
  std::lock_guard lock(mutex_);
  return settings_.processor_count;
}

void DesktopModel::set_processor_count(unsigned count) {
  std::lock_guard lock(mutex_);
  settings_.processor_count = count;
}

Result<std::string> DesktopModel::process_image_path(ProcessId pid) const {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return std::unexpected(kNoProcess);
  // An inaccessible process fails with another error than an unknown one, so a caller can tell
  // them apart.
  if (it->second.inaccessible) return std::unexpected(kProcessInaccessible);
  return it->second.image_path;
}

void DesktopModel::set_process_inaccessible(ProcessId pid, bool inaccessible) {
  std::lock_guard lock(mutex_);
  // Creates the record for an unknown process, so the mark can be set before its first window;
  // create_foreign_window fills in the path later.
  processes_[pid].inaccessible = inaccessible;
}

void DesktopModel::set_process_elevated(ProcessId pid, bool elevated) {
  std::lock_guard lock(mutex_);
  processes_[pid].elevated = elevated;
}

bool DesktopModel::runs_above_own_integrity(ProcessId pid) const {
  std::lock_guard lock(mutex_);
  return elevated_locked(pid);
}

// The program's own process never counts as elevated, even if marked, so its messages and keys to
// its own windows still pass. The caller holds the mutex.
bool DesktopModel::elevated_locked(ProcessId pid) const {
  auto it = processes_.find(pid);
  return it != processes_.end() && it->second.elevated && pid != settings_.own_pid;
}

// --- Creation and destruction

// What a window of this process and one of another application have alike when they are made:
// the visible, minimised, maximised and topmost bits become the record's own state.
template <class Desc>
DesktopModel::WindowRec DesktopModel::record_of(const Desc& desc, ProcessId pid, ThreadId thread) {
  WindowRec rec;
  rec.pid = pid;
  rec.thread = thread;
  rec.class_name = desc.class_name;
  rec.title = desc.title;
  rec.style = desc.style & ~(style::kVisible | style::kMinimize | style::kMaximize);
  rec.ex_style = desc.ex_style & ~ex_style::kTopmost;
  rec.topmost = (desc.ex_style & ex_style::kTopmost) != 0;
  rec.owner = desc.owner;
  rec.parent = desc.parent;
  rec.visible = desc.visible;
  // Both start alike. For a window made minimized or maximized this stays the place it is restored
  // to.
  rec.rect = rec.normal_rect = desc.rect;
  rec.frame = desc.frame;
  return rec;
}

// Makes a window of the program that belongs to the calling thread: messages posted to it wait for
// that thread's message loop. Parent and owner are checked before anything is stored, so a refusal
// leaves the model unchanged. The activation messages go out after the lock is released, before
// the handle is returned.
Result<WindowHandle> DesktopModel::create_window(const WindowSpec& desc) {
  Notices notices;
  WindowHandle h;
  {
    std::lock_guard lock(mutex_);
    if (desc.parent != kNoWindow && !find(desc.parent)) return std::unexpected(kInvalidWindow);
    if (desc.owner != kNoWindow && !find(desc.owner)) return std::unexpected(kInvalidWindow);
    WindowRec rec = record_of(desc, settings_.own_pid, thread_id_locked());
    h = allocate_window(std::move(rec));
    const WindowRec& w = *find(h);
    // Only a visible top-level window that allows activation takes the foreground.
    if (desc.visible && desc.activate && desc.parent == kNoWindow && !(w.ex_style & ex_style::kNoActivate))
      set_foreground(h, notices);
  }
  deliver_all(notices);
  return h;
}

// Makes a window of another application. It enters at the front of its band but does not take the
// foreground, and no messages are sent.
Result<WindowHandle> DesktopModel::create_foreign_window(const ForeignWindowSpec& desc) {
  std::lock_guard lock(mutex_);
  // The program's own windows must come from create_window, which ties them to a real thread.
  if (desc.pid == 0 || desc.pid == settings_.own_pid) return std::unexpected("pid d'une autre application attendu");
  if (desc.parent != kNoWindow && !find(desc.parent)) return std::unexpected(kInvalidWindow);
  if (desc.owner != kNoWindow && !find(desc.owner)) return std::unexpected(kInvalidWindow);
  ProcessRec& proc = processes_[desc.pid];
  if (!desc.image_path.empty()) proc.image_path = desc.image_path;
  // All windows of one foreign process share a thread number, so send_message makes a message to
  // one wait behind the unread keys of another.
  if (proc.thread == 0) proc.thread = next_thread_++;
  WindowRec rec = record_of(desc, desc.pid, proc.thread);
  rec.cloaked = desc.cloaked;
  if (desc.minimized) rec.state = Placement::State::Minimized;
  // Comes second, so a window asked for as both is maximized.
  if (desc.maximized) rec.state = Placement::State::Maximized;
  WindowHandle h = allocate_window(std::move(rec));
  WindowRec& w = *find(h);
  // Only the current rectangle is replaced; the one asked for stays as the restore rectangle.
  if (w.state == Placement::State::Maximized) w.rect = maximized_rect(w);
  return h;
}

// Works in three steps: mark and list the windows under the lock, tell each one without it, then
// remove them under the lock again. The middle step runs procedures that may call the model,
// including this method.
bool DesktopModel::destroy_window(WindowHandle window) {
  // The window, its descendants and the windows it owns, parents first.
  std::vector<WindowHandle> doomed;
  {
    std::lock_guard lock(mutex_);
    WindowRec* w = find(window);
    // A procedure that destroys the same window again while hearing of its destruction gets false
    // here, which ends the recursion.
    if (!w || w->destroying) return false;
    std::vector<WindowHandle> todo{window};
    while (!todo.empty()) {
      WindowHandle cur = todo.front();
      todo.erase(todo.begin());
      WindowRec* r = find(cur);
      if (!r || r->destroying) continue;
      // Marked when taken from the list, so a window reached twice, as a child and as an owned
      // window, is destroyed once.
      r->destroying = true;
      doomed.push_back(cur);
      for (WindowHandle c : r->children) todo.push_back(c);
      for (auto& [h, o] : windows_)
        if (o.owner == cur && !o.destroying) todo.push_back(h);
    }
  }
  // Each still exists while it hears of its destruction.
  for (WindowHandle h : doomed) deliver(h, Message{msg::kDestroy});
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    std::set<MonitorHandle> bar_monitors;
    for (WindowHandle h : doomed) {
      WindowRec* r = find(h);
      if (!r) continue;
      // Before the erasing, while root_of can still follow the window's parents.
      leave_foreground(h, notices);
      // Parents go first, so a child often finds its list already gone with them.
      if (auto* list = siblings_of(*r)) std::erase(*list, h);
      // A bar does not outlive its window; its monitor is noted so that the space can be given
      // back.
      std::erase_if(app_bars_, [&](const AppBar& b) {
        if (b.record.window != h) return false;
        bar_monitors.insert(b.monitor);
        return true;
      });
      windows_.erase(h);
    }
    // After all the bars are gone, and once per monitor because bar_monitors is a set.
    for (MonitorHandle m : bar_monitors) refit_maximized(m, notices);
  }
  deliver_all(notices);
  return true;
}

// --- Reading windows

bool DesktopModel::is_window(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  return find(window) != nullptr;
}

std::string DesktopModel::class_name(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w ? w->class_name : std::string{};
}

std::string DesktopModel::window_text(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w ? w->title : std::string{};
}

bool DesktopModel::set_window_text(WindowHandle window, std::string_view text) {
  std::lock_guard lock(mutex_);
  WindowRec* w = find(window);
  if (!w) return false;
  w->title = std::string(text);
  return true;
}

// Gives 0 for a handle that names no window; create_foreign_window refuses that number, so it
// cannot mean another application.
ProcessId DesktopModel::window_process_id(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w ? w->pid : 0;
}

ThreadId DesktopModel::window_thread_id(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w ? w->thread : 0;
}

std::uint32_t DesktopModel::window_style(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w ? full_style(*w) : 0;
}

std::uint32_t DesktopModel::window_ex_style(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w ? full_ex_style(*w) : 0;
}

// The visible, minimized and maximized bits follow the window's state and the topmost bit its
// place in the z-order, as on the system, where writing them changes nothing.
bool DesktopModel::set_window_style(WindowHandle window, std::uint32_t s) {
  std::lock_guard lock(mutex_);
  WindowRec* w = find(window);
  if (!w) return false;
  w->style = s & ~(style::kVisible | style::kMinimize | style::kMaximize);
  return true;
}

bool DesktopModel::set_window_ex_style(WindowHandle window, std::uint32_t s) {
  std::lock_guard lock(mutex_);
  WindowRec* w = find(window);
  if (!w) return false;
  w->ex_style = s & ~ex_style::kTopmost;
  return true;
}

// Answers kNoWindow both for an unknown window and for a relation that it does not have.
WindowHandle DesktopModel::related_window(WindowHandle window, Related relation) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  if (!w) return kNoWindow;
  // Next is one place further back in the z-order and Previous one further forward, among the
  // children of the same parent or in z_.
  auto sibling = [&](int step) -> WindowHandle {
    const std::vector<WindowHandle>* list = &z_;
    if (w->parent != kNoWindow) {
      const WindowRec* p = find(w->parent);
      if (!p) return kNoWindow;
      list = &p->children;
    }
    auto it = std::find(list->begin(), list->end(), window);
    if (it == list->end()) return kNoWindow;
    // Signed, so a step before the first window gives -1 and is caught below.
    auto idx = (it - list->begin()) + step;
    if (idx < 0 || idx >= static_cast<std::ptrdiff_t>(list->size())) return kNoWindow;
    return (*list)[static_cast<std::size_t>(idx)];
  };
  switch (relation) {
    case Related::Next: return sibling(1);
    case Related::Previous: return sibling(-1);
    case Related::Owner: return w->owner;
    case Related::Parent: return w->parent;
    case Related::Root: return root_of(window);
    case Related::FirstChild: return w->children.empty() ? kNoWindow : w->children.front();
  }
  return kNoWindow;
}

std::vector<WindowHandle> DesktopModel::child_windows(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  std::vector<WindowHandle> out;
  const WindowRec* w = find(window);
  if (!w) return out;
  // Takes itself as an argument because a lambda cannot name itself. Each child is followed by its
  // own descendants: with children A and B, and A1 inside A, the order is A, A1, B.
  auto walk = [&](auto&& self, const WindowRec& r) -> void {
    for (WindowHandle c : r.children) {
      out.push_back(c);
      if (const WindowRec* cr = find(c)) self(self, *cr);
    }
  };
  walk(walk, *w);
  return out;
}

std::vector<WindowHandle> DesktopModel::top_level_windows() const {
  std::lock_guard lock(mutex_);
  return z_;
}

WindowHandle DesktopModel::top_window() const {
  std::lock_guard lock(mutex_);
  return z_.empty() ? kNoWindow : z_.front();
}

// Asks for the ancestors too, while the visible bit of window_style speaks for the window alone.
bool DesktopModel::is_visible(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w && visible_chain(*w);
}

bool DesktopModel::is_minimized(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w && w->state == Placement::State::Minimized;
}

bool DesktopModel::is_maximized(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w && w->state == Placement::State::Maximized;
}

bool DesktopModel::is_hung(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w && w->hung;
}

// The common path of the reads that set_query_fails can make fail: an unknown window and a refused
// query give different errors. read runs with the mutex held, so it must not call methods that
// lock.
template <class T, class Read>
Result<T> DesktopModel::query_window(WindowHandle h, WindowQuery query, Read&& read) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(h);
  if (!w) return std::unexpected(kInvalidWindow);
  if (w->failing.contains(query)) return std::unexpected(kQueryRefused);
  return read(*w);
}

Result<bool> DesktopModel::is_cloaked(WindowHandle window) const {
  return query_window<bool>(window, WindowQuery::Cloaked, [](const WindowRec& w) { return w.cloaked; });
}

Result<Rect> DesktopModel::window_rect(WindowHandle window) const {
  return query_window<Rect>(window, WindowQuery::Rect, [](const WindowRec& w) { return w.rect; });
}

Result<Rect> DesktopModel::extended_frame_bounds(WindowHandle window) const {
  return query_window<Rect>(window, WindowQuery::FrameBounds, [](const WindowRec& w) { return visible_of(w.rect, w.frame); });
}

Result<Rect> DesktopModel::client_rect(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  if (!w) return std::unexpected(kInvalidWindow);
  Rect v = visible_of(w->rect, w->frame);
  // Starts at 0, 0 whatever the window's place. Borders wider than the window give 0: a width of
  // 10 with 8 on both sides would otherwise be -6.
  return Rect{0, 0, std::max(0, v.width()), std::max(0, v.height())};
}

Result<Placement> DesktopModel::window_placement(WindowHandle window) const {
  return query_window<Placement>(window, WindowQuery::Placement, [](const WindowRec& w) { return Placement{w.state, w.normal_rect}; });
}

// --- Changing windows

// Shows the window in the placement's state without activating it.
Result<void> DesktopModel::set_window_placement(WindowHandle window, const Placement& placement) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    WindowRec* w = find(window);
    if (!w) return std::unexpected(kInvalidWindow);
    bool was_visible = w->visible;
    w->visible = true;
    // State and restore rectangle are set before maximized_rect is called, so the placement's own
    // rectangle chooses the monitor to fill.
    w->state = placement.state;
    w->normal_rect = placement.normal_rect;
    // A minimized window keeps its current rectangle; only the one to restore changes.
    Rect target = w->rect;
    if (placement.state == Placement::State::Normal) target = placement.normal_rect;
    if (placement.state == Placement::State::Maximized) target = maximized_rect(*w);
    std::uint32_t flags = pos::kNoZOrder | pos::kNoActivate | (was_visible ? 0 : pos::kShowWindow);
    Rect normal = w->normal_rect;
    change_rect(*w, target, flags, notices);
    w->normal_rect = normal;
    if (placement.state == Placement::State::Minimized) leave_foreground(window, notices);
  }
  deliver_all(notices);
  return {};
}

Result<void> DesktopModel::set_window_pos(WindowHandle window, InsertAfter insert_after, Rect rect,
                                          std::uint32_t flags) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    WindowRec* w = find(window);
    if (!w) return std::unexpected(kInvalidWindow);
    if (!(flags & pos::kNoZOrder)) {
      // An unknown reference fails before anything has changed.
      if (insert_after.place == InsertAfter::Place::After && !find(insert_after.window))
        return std::unexpected(kInvalidWindow);
      raise(*w, insert_after);
    }
    Rect target = w->rect;
    if (!(flags & pos::kNoMove)) {
      // Moves the right and bottom edges by the same distance, so the size stays: {100, 100, 300,
      // 200} moved to 150, 120 becomes {150, 120, 350, 220}.
      target.right += rect.left - target.left;
      target.bottom += rect.top - target.top;
      target.left = rect.left;
      target.top = rect.top;
    }
    if (!(flags & pos::kNoSize)) {
      // Measured from the target's corner, so a resize without a move grows from the place the
      // window already has.
      target.right = target.left + rect.width();
      target.bottom = target.top + rect.height();
    }
    // The no-move and no-size flags are not passed on, since change_rect finds out itself whether
    // place and size differ. Show and hide are added below only if visibility really changes.
    std::uint32_t change = flags & (pos::kNoZOrder | pos::kNoActivate | pos::kFrameChanged);
    if ((flags & pos::kShowWindow) && !w->visible) {
      w->visible = true;
      change |= pos::kShowWindow;
    }
    if ((flags & pos::kHideWindow) && w->visible) {
      w->visible = false;
      change |= pos::kHideWindow;
    }
    change_rect(*w, target, change, notices);
    if (!w->visible) leave_foreground(window, notices);
    // Activation is the default: a caller that only wants to move a window must pass the
    // no-activate flag. Children, minimized windows and those that refuse activation are left out.
    if (!(flags & pos::kNoActivate) && w->visible && w->parent == kNoWindow &&
        w->state != Placement::State::Minimized && !(w->ex_style & ex_style::kNoActivate))
      set_foreground(window, notices);
  }
  deliver_all(notices);
  return {};
}

// Returns whether the window was visible before, not whether the command worked: showing a hidden
// window gives false.
bool DesktopModel::show_window(WindowHandle window, ShowCommand command) {
  Notices notices;
  bool was_visible = false;
  {
    std::lock_guard lock(mutex_);
    WindowRec* w = find(window);
    if (!w) return false;
    was_visible = w->visible;
    const Placement::State old_state = w->state;
    std::uint32_t flags = pos::kNoZOrder | pos::kNoActivate;
    bool activate_it = false;
    Rect target = w->rect;
    switch (command) {
      case ShowCommand::Hide:
        // Already hidden: nothing changes and no notice is sent.
        if (!w->visible) return false;
        w->visible = false;
        flags |= pos::kHideWindow;
        break;
      case ShowCommand::Show:
      case ShowCommand::ShowNoActivate:
        w->visible = true;
        activate_it = command == ShowCommand::Show;
        break;
      case ShowCommand::Normal:
      case ShowCommand::Restore:
        w->visible = true;
        w->state = Placement::State::Normal;
        target = w->normal_rect;
        activate_it = true;
        break;
      // Minimizing keeps the rectangle and makes a hidden window visible; the foreground then
      // passes on below.
      case ShowCommand::Minimize:
        w->visible = true;
        w->state = Placement::State::Minimized;
        break;
      case ShowCommand::Maximize:
        w->visible = true;
        // Worked out before the state changes: a normal window is still judged by its current
        // rectangle, a minimized one by its restore rectangle.
        target = maximized_rect(*w);
        w->state = Placement::State::Maximized;
        activate_it = true;
        break;
    }
    // Says shown only for a window that was hidden, so procedures do not hear of a showing that
    // did not happen.
    if (!was_visible && w->visible) flags |= pos::kShowWindow;
    // A change of state is a position change to the window even when its rectangle stays.
    Rect normal = w->normal_rect;
    change_rect(*w, target, flags, notices, w->state != old_state);
    w->normal_rect = normal;
    if (!w->visible || w->state == Placement::State::Minimized) leave_foreground(window, notices);
    if (activate_it && w->parent == kNoWindow && !(w->ex_style & ex_style::kNoActivate)) {
      // Raised within its own band, so an ordinary window still stays behind the topmost ones.
      put_in_band(window, w->topmost, true);
      set_foreground(window, notices);
    }
  }
  deliver_all(notices);
  return was_visible;
}

// --- Foreground and focus

WindowHandle DesktopModel::foreground_window() const {
  std::lock_guard lock(mutex_);
  return foreground_;
}

// Brings the top-level window that holds the given one to the front, restoring it first if
// minimized. A hidden or unknown window gives false and changes nothing. The foreground itself is
// passed through set_foreground, which also picks the focus.
bool DesktopModel::set_foreground_window(WindowHandle window) {
  Notices notices;
  {
    std::lock_guard lock(mutex_);
    WindowHandle root = root_of(window);
    WindowRec* w = find(root);
    if (!w || !w->visible) return false;
    if (w->state == Placement::State::Minimized) {
      // The state changes before change_rect, which then treats the rectangle as that of a normal
      // window.
      w->state = Placement::State::Normal;
      change_rect(*w, w->normal_rect, pos::kNoZOrder | pos::kNoActivate, notices);
    }
    put_in_band(root, w->topmost, true);
    set_foreground(root, notices);
  }
  deliver_all(notices);
  return true;
}

bool DesktopModel::activate(WindowHandle window) { return set_foreground_window(window); }

WindowHandle DesktopModel::focus_window() const {
  std::lock_guard lock(mutex_);
  return focus_;
}

bool DesktopModel::set_focus(WindowHandle window) {
  {
    std::lock_guard lock(mutex_);
    WindowRec* w = find(window);
    if (!w) return false;
    WindowHandle root = root_of(window);
    // Remembered even while another window has the foreground, so set_foreground gives this child
    // the focus when its root comes back.
    if (WindowRec* r = find(root); r && root != window) r->focus_child = window;
    // Within the foreground window only the focus moves, and no activation messages are sent.
    if (foreground_ == root) {
      focus_ = window;
      return true;
    }
  }
  // Focusing a window of another top-level window brings that one to the foreground first.
  return set_foreground_window(window);
}

// --- Monitors

MonitorHandle DesktopModel::add_monitor(const MonitorSpec& desc) {
  std::lock_guard lock(mutex_);
  MonitorRec rec;
  rec.handle = MonitorHandle{next_monitor_++};
  rec.desc = desc;
  // There is one primary at most: a new one takes the mark from the others.
  if (rec.desc.primary)
    for (auto& m : monitors_) m.desc.primary = false;
  monitors_.push_back(rec);
  return rec.handle;
}

bool DesktopModel::set_monitor_dpi(MonitorHandle monitor, std::uint32_t dpi) {
  std::lock_guard lock(mutex_);
  for (auto& m : monitors_)
    if (m.handle == monitor) return m.desc.dpi = dpi, true;
  return false;
}

bool DesktopModel::set_monitor_queries_fail(MonitorHandle monitor, bool info_fails, bool dpi_fails) {
  std::lock_guard lock(mutex_);
  for (auto& m : monitors_)
    if (m.handle == monitor) {
      m.info_fails = info_fails;
      m.dpi_fails = dpi_fails;
      return true;
    }
  return false;
}

std::vector<MonitorHandle> DesktopModel::monitors() const {
  std::lock_guard lock(mutex_);
  std::vector<MonitorHandle> out;
  for (const auto& m : monitors_) out.push_back(m.handle);
  return out;
}

MonitorHandle DesktopModel::monitor_from_window(WindowHandle window, MonitorFallback fallback) const {
  std::lock_guard lock(mutex_);
  // A child is placed by its top-level window.
  const WindowRec* w = find(root_of(window));
  if (!w) {
    // The empty rectangle overlaps no monitor, so this gives the primary one, even when Nearest
    // was asked for.
    const MonitorRec* m = fallback == MonitorFallback::Null ? nullptr : monitor_for_rect({}, MonitorFallback::Primary);
    return m ? m->handle : kNoMonitor;
  }
  // A minimized window counts where it would be restored.
  Rect basis = w->state == Placement::State::Minimized ? w->normal_rect : visible_of(w->rect, w->frame);
  const MonitorRec* m = monitor_for_rect(basis, fallback);
  return m ? m->handle : kNoMonitor;
}

MonitorHandle DesktopModel::monitor_from_point(Point point, MonitorFallback fallback) const {
  std::lock_guard lock(mutex_);
  for (const auto& m : monitors_)
    if (m.desc.rect.contains(point)) return m.handle;
  // The point as a rectangle of one by one, which lets the same fallback rules decide when no
  // monitor contains it.
  const MonitorRec* m = monitor_for_rect({point.x, point.y, point.x + 1, point.y + 1}, fallback);
  return m ? m->handle : kNoMonitor;
}

Result<MonitorInfo> DesktopModel::monitor_info(MonitorHandle monitor) const {
  std::lock_guard lock(mutex_);
  const MonitorRec* m = monitor_rec(monitor);
  if (!m || m->info_fails) return std::unexpected(kInvalidMonitor);
  // The work area is computed on each call, so it follows the bars as they come and go.
  return MonitorInfo{m->desc.rect, work_area(*m), m->desc.primary};
}

Result<std::uint32_t> DesktopModel::monitor_dpi(MonitorHandle monitor) const {
  std::lock_guard lock(mutex_);
  const MonitorRec* m = monitor_rec(monitor);
  if (!m || m->dpi_fails) return std::unexpected(kInvalidMonitor);
  return m->desc.dpi;
}

// --- Messages

Result<MessageResult> DesktopModel::send_message(WindowHandle window, MessageId message, std::uint64_t wparam,
                                                 std::int64_t lparam, std::chrono::milliseconds limit) {
  const Message m{message, wparam, lparam};
  // The limit passes on the clock the pauses are taken on.
  const auto wait_now = [&] { return settings_.pause ? now() : std::chrono::steady_clock::now(); };
  const auto deadline = wait_now() + limit;
  // The loop may look many times, but the message goes into the record once.
  bool recorded = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      WindowRec* w = find(window);
      if (!w) return std::unexpected(kInvalidWindow);
      if (!recorded) record(MessageRecord{window, 0, message, wparam, lparam, false});
      recorded = true;
      // The window of an application run as administrator refuses this program's messages.
      if (elevated_locked(w->pid)) return std::unexpected(kProcessInaccessible);
      // Windows that can read by now take their keys first, so only those still unable make the
      // message wait.
      settle();
      // A thread sending to its own window calls the procedure itself, read or not.
      // Input is queued per thread: a message waits behind the keys any of its windows has not taken.
      const bool waits = w->hung || std::any_of(windows_.begin(), windows_.end(), [&](const auto& other) {
                           return other.second.thread == w->thread && keys_wait(other.second);
                         });
      // Leaves the loop with the lock released, so deliver can take it again.
      if (!waits || w->thread == thread_id_locked()) break;
      // Never read, the message is taken back: the window will not see it.
      if (wait_now() >= deadline) return std::unexpected(kNotAnswering);
    }
    // Outside the lock, so another thread can make the window read again in the meantime.
    pause(kUnreadPoll);
  }
  // Runs the procedures on the calling thread. A window destroyed just before this gives 0.
  return deliver(window, m);
}

bool DesktopModel::post_message(WindowHandle window, MessageId message, std::uint64_t wparam, std::int64_t lparam) {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  if (!w) return false;
  // Recorded before the check below, so a post refused by an elevated application still appears in
  // the record.
  record(MessageRecord{window, 0, message, wparam, lparam, true});
  if (elevated_locked(w->pid)) return false;
  QueueItem item;
  item.window = window;
  item.message = message;
  item.wparam = wparam;
  item.lparam = lparam;
  // The message waits for that thread's run_message_loop. The number of a foreign window's thread
  // belongs to no real thread, so such messages stay queued and posting fails once the queue is
  // full.
  return enqueue(w->thread, std::move(item));
}

bool DesktopModel::post_thread_message(ThreadId thread, MessageId message, std::uint64_t wparam,
                                       std::int64_t lparam) {
  std::lock_guard lock(mutex_);
  // A thread is known once thread_id_locked has given it a number, for example through
  // current_thread_id. The threads of foreign processes are not in this list, so posting to them
  // gives false.
  bool known = std::any_of(threads_.begin(), threads_.end(), [&](const auto& t) { return t.second == thread; });
  if (!known) return false;
  record(MessageRecord{kNoWindow, thread, message, wparam, lparam, true});
  QueueItem item;
  item.message = message;
  item.wparam = wparam;
  item.lparam = lparam;
  return enqueue(thread, std::move(item));
}

// --- Subclassing

bool DesktopModel::set_window_subclass(WindowHandle window, SubclassId id, SubclassProc proc) {
  std::lock_guard lock(mutex_);
  WindowRec* w = find(window);
  if (!w || !proc) return false;
  for (auto& s : w->subclasses)
    if (s->id == id) {
      // Replaced in a new entry, so that a delivery under way keeps the procedure it started with.
      s = std::make_shared<Subclass>(Subclass{id, std::move(proc)});
      return true;
    }
  // Goes in front, so the newest subclass sees a message first. Replacing one under the same id,
  // above, keeps its place instead.
  w->subclasses.insert(w->subclasses.begin(), std::make_shared<Subclass>(Subclass{id, std::move(proc)}));
  return true;
}

// A delivery already under way goes on with its own copy of the list, so the removed procedure may
// still be called once more.
bool DesktopModel::remove_window_subclass(WindowHandle window, SubclassId id) {
  std::lock_guard lock(mutex_);
  WindowRec* w = find(window);
  if (!w) return false;
  return std::erase_if(w->subclasses, [id](const auto& s) { return s->id == id; }) > 0;
}

// --- Control of windows

Result<void> DesktopModel::move_window(WindowHandle window, Rect rect) {
  return set_window_pos(window, kTop, rect, pos::kNoZOrder | pos::kNoActivate);
}

bool DesktopModel::set_cloaked(WindowHandle window, bool cloaked) {
  return update_window(window, [&](WindowRec& w) { w.cloaked = cloaked; });
}

bool DesktopModel::set_hung(WindowHandle window, bool hung) {
  std::lock_guard lock(mutex_);
  WindowRec* w = find(window);
  if (!w) return false;
  w->hung = hung;
  // The application reads again: the keys typed meanwhile, in order.
  if (!hung) settle();
  return true;
}

// Uses the clock from the settings if there is one, so holding and paste times can pass without
// real waiting.
std::chrono::steady_clock::time_point DesktopModel::now() const {
  return settings_.now ? settings_.now() : std::chrono::steady_clock::now();
}

// Must be called without the mutex: it may sleep, and other threads need the model meanwhile.
void DesktopModel::pause(std::chrono::milliseconds length) const {
  if (settings_.pause) {
    settings_.pause(length);
  } else {
    std::this_thread::sleep_for(length);
  }
}

bool DesktopModel::set_frame_margins(WindowHandle window, Margins margins) {
  return update_window(window, [&](WindowRec& w) { w.frame = margins; });
}

bool DesktopModel::set_query_fails(WindowHandle window, WindowQuery query, bool fails) {
  std::lock_guard lock(mutex_);
  WindowRec* w = find(window);
  if (!w) return false;
  if (fails)
    w->failing.insert(query);
  else
    w->failing.erase(query);
  return true;
}

// Plays a resize by the mouse: enter, sizing, the change itself, exit. The lock is not held across
// the steps, so a procedure may even destroy the window in between; the change then fails and its
// error is returned.
Result<Rect> DesktopModel::user_resize(WindowHandle window, Rect proposed, std::uint64_t sizing_edge) {
  if (!is_window(window)) return std::unexpected(kInvalidWindow);
  deliver(window, Message{msg::kEnterSizeMove});
  Rect r = proposed;
  // Carries a pointer to r, so a procedure can correct the rectangle. The corrected one is applied
  // and returned.
  Message sizing{msg::kSizing, sizing_edge, 0, &r};
  deliver(window, sizing);
  auto moved = set_window_pos(window, kTop, r, pos::kNoZOrder | pos::kNoActivate);
  // Sent whether or not the change worked, so a procedure that noted the start also gets the end.
  deliver(window, Message{msg::kExitSizeMove});
  if (!moved) return std::unexpected(moved.error());
  return r;
}

Result<Rect> DesktopModel::user_move(WindowHandle window, Rect proposed) {
  if (!is_window(window)) return std::unexpected(kInvalidWindow);
  deliver(window, Message{msg::kEnterSizeMove});
  Rect r = proposed;
  Message moving{msg::kMoving, 0, 0, &r};
  deliver(window, moving);
  // Only the corner of r is used: a size changed by a procedure does not reach the window, though
  // the returned rectangle contains it.
  auto moved = set_window_pos(window, kTop, r, pos::kNoZOrder | pos::kNoActivate | pos::kNoSize);
  deliver(window, Message{msg::kExitSizeMove});
  if (!moved) return std::unexpected(moved.error());
  return r;
}

MessageResult DesktopModel::system_command(WindowHandle window, std::uint64_t command) {
  return deliver(window, Message{msg::kSysCommand, command});
}

// An empty optional takes the reason away again.
bool DesktopModel::set_shutdown_block_reason(WindowHandle window, std::optional<std::string> reason) {
  return update_window(window, [&](WindowRec& w) { w.shutdown_reason = std::move(reason); });
}

std::optional<std::string> DesktopModel::shutdown_block_reason(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const WindowRec* w = find(window);
  return w ? w->shutdown_reason : std::nullopt;
}

void DesktopModel::end_session() {
  // Gathered first, because a procedure may destroy windows and so change z_ during the round.
  std::vector<WindowHandle> own;
  {
    std::lock_guard lock(mutex_);
    for (WindowHandle h : z_)
      if (const WindowRec* w = find(h); w && w->pid == settings_.own_pid) own.push_back(h);
  }
  for (WindowHandle h : own) deliver(h, Message{msg::kEndSession, 1});
}

// --- The application bar

std::uint64_t DesktopModel::app_bar_message(AppBarMessage message, AppBarData& data) {
  Notices notices;
  // Window and callback are copied under the lock and called after it, since a bar may answer by
  // changing app_bars_.
  std::vector<std::pair<WindowHandle, MessageId>> moved_bars;
  std::uint64_t answer = 0;
  {
    std::lock_guard lock(mutex_);
    auto bar = std::find_if(app_bars_.begin(), app_bars_.end(),
                            [&](const AppBar& b) { return b.record.window == data.window; });
    // The rectangle a bar on an edge may have: pushed inwards past the other bars on that edge.
    auto grant = [&](Rect r, AppBarEdge edge, const MonitorRec& m) {
      for (const auto& other : app_bars_) {
        // Skips the asking bar itself, so it can move freely over its own old place, and bars
        // without a rectangle.
        if (other.record.window == data.window || other.monitor != m.handle || other.record.edge != edge ||
            !other.record.rect)
          continue;
        const Rect& o = *other.record.rect;
        std::int32_t w = r.width(), h = r.height();
        switch (edge) {
          case AppBarEdge::Right:
            // A bar at {1620, 0, 1920, 1040} turns a request for {1520, 0, 1920, 1040} into {1220,
            // 0, 1620, 1040}: the width of 400 stays.
            if (r.right > o.left) r.right = o.left, r.left = r.right - w;
            break;
          case AppBarEdge::Left:
            if (r.left < o.right) r.left = o.right, r.right = r.left + w;
            break;
          case AppBarEdge::Top:
            if (r.top < o.bottom) r.top = o.bottom, r.bottom = r.top + h;
            break;
          case AppBarEdge::Bottom:
            if (r.bottom > o.top) r.bottom = o.top, r.top = r.bottom - h;
            break;
        }
      }
      return r;
    };
    switch (message) {
      case AppBarMessage::New:
        // Refused, already registered or without a window: the answer stays 0.
        if (app_bar_refused_ || bar != app_bars_.end() || !find(data.window)) break;
        {
          AppBar b;
          b.record.window = data.window;
          b.record.callback_message = data.callback_message;
          b.record.edge = data.edge;
          const WindowRec* w = find(data.window);
          // A first guess from the window's place; SetPos puts the bar on the monitor of its
          // rectangle.
          const MonitorRec* m = monitor_for_rect(w->rect, MonitorFallback::Primary);
          b.monitor = m ? m->handle : kNoMonitor;
          app_bars_.push_back(b);
        }
        answer = 1;
        break;
      case AppBarMessage::Remove:
        if (bar == app_bars_.end()) break;
        {
          MonitorHandle m = bar->monitor;
          // Read before the erasing, which invalidates bar. A bar that never had a rectangle took
          // no space, so its removal concerns nobody.
          bool reserved = bar->record.rect.has_value();
          app_bars_.erase(bar);
          if (reserved) {
            refit_maximized(m, notices);
            for (const auto& o : app_bars_)
              if (o.monitor == m) moved_bars.emplace_back(o.record.window, o.record.callback_message);
          }
        }
        answer = 1;
        break;
      case AppBarMessage::QueryPos:
      // Both correct the caller's rectangle in place; only SetPos stores it and reserves the
      // space.
      case AppBarMessage::SetPos: {
        if (bar == app_bars_.end()) break;
        const MonitorRec* m = monitor_for_rect(data.rect, MonitorFallback::Nearest);
        if (!m) break;
        data.rect = grant(data.rect, data.edge, *m);
        if (message == AppBarMessage::SetPos) {
          // Compared before the fields are overwritten. Repeating the same position notifies
          // nobody, so bars that answer a notification with SetPos do not keep waking each other
          // once they have settled.
          bool changed = bar->record.rect != data.rect || bar->monitor != m->handle || bar->record.edge != data.edge;
          MonitorHandle before = bar->monitor;
          bar->record.rect = data.rect;
          bar->record.edge = data.edge;
          bar->monitor = m->handle;
          if (changed) {
            // After the new rectangle is stored, since the work area is computed from it.
            refit_maximized(m->handle, notices);
            // The bar has left that monitor, so its maximized windows get the space back.
            if (before != m->handle) refit_maximized(before, notices);
            for (const auto& o : app_bars_)
              if (o.monitor == m->handle && o.record.window != data.window && o.record.edge == data.edge)
                moved_bars.emplace_back(o.record.window, o.record.callback_message);
          }
        }
        answer = 1;
        break;
      }
      case AppBarMessage::Activate:
      case AppBarMessage::WindowPosChanged: answer = bar != app_bars_.end() ? 1 : 0; break;
      case AppBarMessage::GetState: answer = 0; break;
      case AppBarMessage::GetTaskbarPos:
        if (!monitors_.empty()) {
          const MonitorRec& m = monitors_.front();
          // The same strip that the constructor gives the tray window, whether or not the shell's
          // windows were made.
          data.rect = {m.desc.rect.left, m.desc.work.bottom, m.desc.rect.right, m.desc.rect.bottom};
          data.edge = AppBarEdge::Bottom;
          answer = 1;
        }
        break;
    }
  }
  // Windows hear of their new rectangles before the other bars are asked to place themselves
  // again.
  deliver_all(notices);
  for (auto [window, callback] : moved_bars) deliver(window, Message{callback, app_bar_notify::kPosChanged});
  return answer;
}

void DesktopModel::set_app_bar_refused(bool refused) {
  std::lock_guard lock(mutex_);
  app_bar_refused_ = refused;
}

std::vector<AppBarRecord> DesktopModel::app_bars() const {
  std::lock_guard lock(mutex_);
  std::vector<AppBarRecord> out;
  for (const auto& b : app_bars_) out.push_back(b.record);
  return out;
}

// Works on a copy of the list: a bar may move or remove itself in its callback. One whose window
// has gone by then is passed over by deliver.
void DesktopModel::notify_app_bars_pos_changed() {
  std::vector<std::pair<WindowHandle, MessageId>> bars;
  {
    std::lock_guard lock(mutex_);
    for (const auto& b : app_bars_) bars.emplace_back(b.record.window, b.record.callback_message);
  }
  for (auto [window, callback] : bars) deliver(window, Message{callback, app_bar_notify::kPosChanged});
}

// Tells only the bars on that monitor; the last value of the message is 1 when a full-screen
// application opens and 0 when it closes.
void DesktopModel::notify_full_screen_app(MonitorHandle monitor, bool opened) {
  std::vector<std::pair<WindowHandle, MessageId>> bars;
  {
    std::lock_guard lock(mutex_);
    for (const auto& b : app_bars_)
      if (b.monitor == monitor) bars.emplace_back(b.record.window, b.record.callback_message);
  }
  for (auto [window, callback] : bars)
    deliver(window, Message{callback, app_bar_notify::kFullScreenApp, opened ? 1 : 0});
}

// --- Records

std::vector<MessageRecord> DesktopModel::messages() const {
  std::lock_guard lock(mutex_);
  return {messages_.begin(), messages_.end()};
}

void DesktopModel::clear_messages() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

}  // namespace tevra::platform::desktop::model
