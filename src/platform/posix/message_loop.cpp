#include "platform/message_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <new>
#include <utility>

#include "platform/clock.h"
#include "platform/thread.h"
#include "timing.h"

namespace tesmira::platform {

namespace {

struct Timer {
  std::function<void()> procedure;
  int64_t period_ms = 0;
  int64_t next_due_ms = 0;
  bool on = false;
};

}  // namespace

struct MessageLoop::Impl {
  int wake[2] = {-1, -1};  // self-pipe: post_quit writes, get_message polls
  std::atomic<bool> quit{false};
  std::atomic<bool> reload{false};
  std::function<void()> reload_procedure;
  std::array<Timer, kTimerSlots> timers;
};

namespace {

sigset_t quit_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void drain(int wake) {
  char bytes[64];
  while (wake >= 0 && read(wake, bytes, sizeof bytes) > 0) {
  }
}

// Where the signal thread sends a stop: the loop and the program's own step.
std::atomic<MessageLoop*> g_quit_loop{nullptr};
std::atomic<void (*)()> g_on_stop{nullptr};
std::atomic<bool> g_signal_thread{false};

// The signal thread: every thread holds the quit signals back, so they stay
// pending until this one takes them.
void take_quit_signals() {
  const sigset_t set = quit_signal_set();
  for (;;) {
    siginfo_t info{};
    if (sigwaitinfo(&set, &info) < 0) continue;  // interrupted: wait again
    if (info.si_signo == SIGHUP) {
      if (MessageLoop* loop = g_quit_loop.load()) loop->post_reload();
      continue;
    }
    if (void (*on_stop)() = g_on_stop.load()) on_stop();
    if (MessageLoop* loop = g_quit_loop.load()) loop->post_quit();
  }
}

}  // namespace

MessageLoop::MessageLoop() : impl_(new (std::nothrow) Impl) {
  if (impl_ != nullptr && pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    impl_->wake[0] = impl_->wake[1] = -1;
  }
}

MessageLoop::~MessageLoop() {
  MessageLoop* self = this;
  g_quit_loop.compare_exchange_strong(self, nullptr);
  if (impl_ == nullptr) return;
  if (impl_->wake[0] >= 0) close(impl_->wake[0]);
  if (impl_->wake[1] >= 0) close(impl_->wake[1]);
  delete impl_;
}

bool MessageLoop::set_timer(int64_t period_ms, std::function<void()> procedure, int slot) {
  if (impl_ == nullptr || slot < 0 || slot >= kTimerSlots) return false;
  Timer& timer = impl_->timers[static_cast<std::size_t>(slot)];
  timer.procedure = std::move(procedure);
  timer.period_ms = clamp_timer_period_ms(period_ms);
  timer.next_due_ms = monotonic_ms() + timer.period_ms;
  timer.on = true;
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
    const int64_t now = monotonic_ms();
    int64_t wait = -1;  // no timer: until a quit
    for (int slot = 0; slot < kTimerSlots; ++slot) {
      Timer& timer = impl_->timers[static_cast<std::size_t>(slot)];
      if (!timer.on) continue;
      if (now >= timer.next_due_ms) {
        // Ticks missed while busy collapse into this one.
        while (timer.next_due_ms <= now) timer.next_due_ms += timer.period_ms;
        msg.kind = MessageKind::Timer;
        msg.slot = slot;
        return true;
      }
      const int64_t left = timer.next_due_ms - now;
      if (wait < 0 || left < wait) wait = left;
    }
    int wait_ms = wait < 0 ? -1 : static_cast<int>(wait > 1000000 ? 1000000 : wait);
    // Without a wake pipe a quit is only seen by looking at the flag again.
    if (impl_->wake[0] < 0) {
      if (wait_ms < 0 || wait_ms > timing::kMinTimerPeriod_ms) {
        wait_ms = static_cast<int>(timing::kMinTimerPeriod_ms);
      }
      sleep_ms(wait_ms);
      continue;
    }
    pollfd fd{impl_->wake[0], POLLIN, 0};
    const int r = poll(&fd, 1, wait_ms);
    if (r > 0) {
      drain(impl_->wake[0]);
    } else if (r < 0 && errno != EINTR) {
      // Without a working pipe, fall back to polling the flag.
      sleep_ms(timing::kMinTimerPeriod_ms);
    }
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
  const Timer& timer = impl_->timers[static_cast<std::size_t>(msg.slot)];
  if (timer.procedure) timer.procedure();
}

void MessageLoop::set_reload(std::function<void()> procedure) {
  if (impl_ != nullptr) impl_->reload_procedure = std::move(procedure);
}

namespace {

void wake_up(int wake) {
  if (wake < 0) return;
  char one = 1;
  ssize_t ignored = write(wake, &one, 1);
  (void)ignored;
}

}  // namespace

void MessageLoop::post_quit() {
  if (impl_ == nullptr) return;
  impl_->quit.store(true);
  wake_up(impl_->wake[1]);
}

void MessageLoop::post_reload() {
  if (impl_ == nullptr) return;
  impl_->reload.store(true);
  wake_up(impl_->wake[1]);
}

const char* stop_request_names() { return "Ctrl-C, SIGTERM"; }

void block_quit_signals() {
  sigset_t set = quit_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void install_quit_signals(MessageLoop& loop, void (*on_stop)()) {
  block_quit_signals();
  g_on_stop.store(on_stop);
  g_quit_loop.store(&loop);
  if (g_signal_thread.exchange(true)) return;
  // Started with the signals held back, as the thread must be.
  if (start_detached_thread("signals", take_quit_signals)) return;
  g_signal_thread.store(false);
  // Nobody can take the signals: leave them to their default course.
  sigset_t set = quit_signal_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace tesmira::platform
