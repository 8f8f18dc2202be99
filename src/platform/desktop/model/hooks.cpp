// Thread message queues, message loops and the two hooks of the desktop model. A hook's events go
// to the queue of the thread that installed it and are delivered, in order, while that thread
// runs its message loop, as the system delivers out-of-context and low-level hooks.
#include <algorithm>

#include "platform/desktop/model/model.hpp"

namespace tevra::platform::desktop::model {
namespace {
// Gives each thread a bounded queue and runs it in run_message_loop, which hands posted messages
// to windows and events to hook procedures. Installing a hook records the calling thread, and
// events are queued for that thread, so nothing reaches the procedure until it runs its loop. The
// mutex guards queues and hooks but is released while a procedure runs. pending_hook_items_ counts
// hook events queued or being handled, which is what wait_for_hooks waits on.
constexpr const char* kHookRefused = "L'installation du hook a été refusée.";
}  // namespace

bool DesktopModel::enqueue(ThreadId thread, QueueItem item) {
  auto& queue = queues_[thread];
  // A full queue refuses the new item and keeps the old ones. Callers count a hook event as
  // pending only on true.
  if (queue.size() >= kThreadQueueLimit) return false;
  queue.push_back(std::move(item));
  // One condition serves the loops of every thread, so all must wake to check their own queue.
  queue_cv_.notify_all();
  return true;
}

void DesktopModel::drop_hook_items(HookHandle hook) {
  for (auto& [thread, queue] : queues_) {
    std::size_t dropped = std::erase_if(queue, [hook](const QueueItem& i) {
      return i.kind != QueueItem::Kind::Posted && i.hook == hook;
    });
    // The bound keeps the unsigned counter from wrapping below zero.
    pending_hook_items_ -= std::min(pending_hook_items_, dropped);
  }
  idle_cv_.notify_all();
}

void DesktopModel::hook_item_done() {
  std::lock_guard lock(mutex_);
  if (pending_hook_items_ > 0) --pending_hook_items_;
  idle_cv_.notify_all();
}

std::int64_t DesktopModel::run_message_loop() {
  for (;;) {
    QueueItem item;
    {
      std::unique_lock lock(mutex_);
      ThreadId me = thread_id_locked();
      queue_cv_.wait(lock, [&] { return !queues_[me].empty(); });
      auto& queue = queues_[me];
      // Taken out under the lock but handled after it, so the procedure may call the model.
      item = std::move(queue.front());
      queue.pop_front();
    }
    switch (item.kind) {
      case QueueItem::Kind::Posted:
        if (item.window == kNoWindow) {
          // Items queued behind the quit message stay in the queue.
          if (item.message == msg::kQuit) return static_cast<std::int64_t>(item.wparam);
          break;  // other thread messages have no window to go to
        }
        deliver(item.window, Message{item.message, item.wparam, item.lparam});
        break;
      case QueueItem::Kind::WinEvt: {
        std::shared_ptr<WinEventProc> proc;
        {
          std::lock_guard lock(mutex_);
          // The hook may have been removed since the item was taken. The shared pointer keeps the
          // procedure alive if it is removed while running.
          if (auto it = hooks_.find(item.hook); it != hooks_.end()) proc = it->second.foreground;
        }
        if (proc) (*proc)(item.event);
        // Counted off even without a procedure: the item had left the queue, so drop_hook_items
        // could not count it.
        hook_item_done();
        break;
      }
      case QueueItem::Kind::Mouse: {
        std::shared_ptr<MouseHookProc> proc;
        {
          std::lock_guard lock(mutex_);
          if (auto it = hooks_.find(item.hook); it != hooks_.end()) proc = it->second.mouse;
        }
        if (proc) (void)(*proc)(kHookAction, item.message, item.mouse);
        hook_item_done();
        break;
      }
    }
  }
}

Result<HookHandle> DesktopModel::set_foreground_hook(WinEventProc proc, bool skip_own_process) {
  std::lock_guard lock(mutex_);
  if (hooks_refused_ || !proc) return std::unexpected(kHookRefused);
  HookHandle h{next_hook_++};
  HookRec rec;
  rec.thread = thread_id_locked();
  rec.skip_own_process = skip_own_process;
  rec.foreground = std::make_shared<WinEventProc>(std::move(proc));
  hooks_.emplace(h, std::move(rec));
  return h;
}

Result<HookHandle> DesktopModel::set_mouse_hook(MouseHookProc proc) {
  std::lock_guard lock(mutex_);
  if (hooks_refused_ || !proc) return std::unexpected(kHookRefused);
  HookHandle h{next_hook_++};
  HookRec rec;
  rec.thread = thread_id_locked();
  rec.mouse = std::make_shared<MouseHookProc>(std::move(proc));
  hooks_.emplace(h, std::move(rec));
  return h;
}

bool DesktopModel::unhook(HookHandle hook) {
  std::lock_guard lock(mutex_);
  if (hooks_.erase(hook) == 0) return false;
  // Queued events go with the hook, otherwise wait_for_hooks would wait for them too.
  drop_hook_items(hook);
  return true;
}

std::int64_t DesktopModel::call_next_hook(int, MessageId, const MouseHookData&) { return 0; }

void DesktopModel::set_hooks_refused(bool refused) {
  std::lock_guard lock(mutex_);
  hooks_refused_ = refused;
}

void DesktopModel::mouse_event(MessageId message, Point point) {
  std::lock_guard lock(mutex_);
  for (const auto& [handle, hook] : hooks_) {
    if (!hook.mouse) continue;
    QueueItem item;
    item.kind = QueueItem::Kind::Mouse;
    item.hook = handle;
    item.message = message;
    item.mouse = MouseHookData{point, 0, 0, 0};
    if (enqueue(hook.thread, std::move(item))) ++pending_hook_items_;
  }
}

void DesktopModel::click(Point point, MessageId button_down) {
  mouse_event(button_down, point);
  mouse_event(button_down + 1, point);  // the matching release follows each press identifier
  WindowHandle target = kNoWindow;
  {
    std::lock_guard lock(mutex_);
    for (WindowHandle h : z_) {
      const WindowRec* w = find(h);
      if (!w || !w->visible || w->state == Placement::State::Minimized) continue;
      if (!w->rect.contains(point)) continue;
      // The frontmost window under the point decides. If it does not activate, nothing does: the
      // window behind it is not tried.
      if (!(w->ex_style & ex_style::kNoActivate)) target = h;
      break;
    }
  }
  if (target != kNoWindow) set_foreground_window(target);
}

// True at once when nothing is pending, false when the limit passes first.
bool DesktopModel::wait_for_hooks(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_cv_.wait_for(lock, limit, [this] { return pending_hook_items_ == 0; });
}

}  // namespace tevra::platform::desktop::model
