#include "platform/message_loop.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <new>
#include <utility>

namespace tesmira::platform {

struct MessageLoop::Impl {
  DWORD thread = 0;  // the thread that owns the queue: the one that made the loop
  std::atomic<bool> quit{false};
  std::atomic<bool> reload{false};
  std::function<void()> reload_procedure;
  std::array<std::function<void()>, kTimerSlots> procedures;
  std::array<UINT_PTR, kTimerSlots> timers{};
  MSG msg{};  // the message get_message returned last, for dispatch
};

namespace {

// The procedure of the timer whose message is being dispatched on this thread.
thread_local const std::function<void()>* t_dispatching = nullptr;

void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD) {
  if (t_dispatching != nullptr && *t_dispatching) (*t_dispatching)();
}

// The loop that the console handler posts the quit message to, and the
// program's own step before.
std::atomic<MessageLoop*> g_quit_loop{nullptr};
std::atomic<void (*)()> g_on_stop{nullptr};

// How long the handler of a console close, log-off or shutdown lets the main
// thread close the tuner: the process ends as soon as the handler returns,
// and the system itself ends it after about five seconds.
constexpr DWORD kCloseGrace_ms = 10000;

BOOL WINAPI on_console_event(DWORD event) {
  MessageLoop* loop = g_quit_loop.load();
  if (loop == nullptr) return FALSE;
  void (*on_stop)() = g_on_stop.load();
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (on_stop != nullptr) on_stop();
      loop->post_quit();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (on_stop != nullptr) on_stop();
      loop->post_quit();
      // The main thread ends the process once the tuner is closed.
      Sleep(kCloseGrace_ms);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

MessageLoop::MessageLoop() : impl_(new (std::nothrow) Impl) {
  if (impl_ == nullptr) return;
  impl_->thread = GetCurrentThreadId();
  // A thread has a message queue from its first call that needs one; made
  // now, so that a quit posted before the loop first waits is not lost.
  MSG msg;
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

MessageLoop::~MessageLoop() {
  if (impl_ == nullptr) return;
  MessageLoop* self = this;
  g_quit_loop.compare_exchange_strong(self, nullptr);
  for (UINT_PTR timer : impl_->timers) {
    if (timer != 0) KillTimer(nullptr, timer);
  }
  delete impl_;
}

bool MessageLoop::set_timer(int64_t period_ms, std::function<void()> procedure, int slot) {
  if (impl_ == nullptr || slot < 0 || slot >= kTimerSlots) return false;
  const auto index = static_cast<std::size_t>(slot);
  impl_->procedures[index] = std::move(procedure);
  const auto period = static_cast<UINT>(clamp_timer_period_ms(period_ms));
  // A thread timer: no window; an existing one is replaced.
  UINT_PTR timer = SetTimer(nullptr, impl_->timers[index], period, on_timer);
  if (timer == 0) return false;
  impl_->timers[index] = timer;
  return true;
}

bool MessageLoop::get_message(Message& msg) {
  if (impl_ == nullptr) return false;
  for (;;) {
    if (impl_->quit.load()) {
      msg.kind = MessageKind::Quit;
      return false;
    }
    if (impl_->reload.exchange(false)) {
      msg.kind = MessageKind::Reload;
      return true;
    }
    const BOOL got = GetMessageA(&impl_->msg, nullptr, 0, 0);
    if (got == 0) {
      msg.kind = MessageKind::Quit;
      return false;
    }
    if (got == -1) {
      // No usable queue: look at the quit flag now and then.
      Sleep(static_cast<DWORD>(timing::kMinTimerPeriod_ms));
      continue;
    }
    if (impl_->msg.message == WM_TIMER) {
      for (int slot = 0; slot < kTimerSlots; ++slot) {
        const UINT_PTR timer = impl_->timers[static_cast<std::size_t>(slot)];
        if (timer == 0 || impl_->msg.wParam != timer) continue;
        // The system keeps at most one message pending per timer: ticks collapse.
        msg.kind = MessageKind::Timer;
        msg.slot = slot;
        return true;
      }
    }
    // Anything else that reaches the queue goes its own way.
    TranslateMessage(&impl_->msg);
    DispatchMessageA(&impl_->msg);
  }
}

void MessageLoop::dispatch(const Message& msg) {
  if (impl_ == nullptr) return;
  if (msg.kind == MessageKind::Reload) {
    if (impl_->reload_procedure) impl_->reload_procedure();
    return;
  }
  if (msg.kind != MessageKind::Timer) return;
  if (msg.slot < 0 || msg.slot >= kTimerSlots) return;
  t_dispatching = &impl_->procedures[static_cast<std::size_t>(msg.slot)];
  TranslateMessage(&impl_->msg);
  DispatchMessageA(&impl_->msg);
  t_dispatching = nullptr;
}

void MessageLoop::post_quit() {
  if (impl_ == nullptr) return;
  impl_->quit.store(true);
  PostThreadMessageA(impl_->thread, WM_QUIT, 0, 0);
}

void MessageLoop::set_reload(std::function<void()> procedure) {
  if (impl_ != nullptr) impl_->reload_procedure = std::move(procedure);
}

void MessageLoop::post_reload() {
  if (impl_ == nullptr) return;
  impl_->reload.store(true);
  // Wakes the loop; the message itself is looked at no further.
  PostThreadMessageA(impl_->thread, WM_NULL, 0, 0);
}

const char* stop_request_names() { return "Ctrl-C, Ctrl-Break"; }

void block_quit_signals() {
  // Nothing to hold back: console events reach the handler on a thread of
  // their own, whatever the other threads do.
}

void install_quit_signals(MessageLoop& loop, void (*on_stop)()) {
  if (loop.impl_ == nullptr) return;
  g_on_stop.store(on_stop);
  g_quit_loop.store(&loop);
  // Ctrl-C reaches the handler even when the program was started with it ignored.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace tesmira::platform
