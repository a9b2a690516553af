#include "platform/message_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <utility>

#include "platform/clock.h"
#include "timing.h"

namespace tesmira::platform {

struct MessageLoop::Impl {
  int wake[2] = {-1, -1};  // self-pipe: post_quit writes, get_message polls
  std::atomic<bool> quit{false};
  std::function<void()> procedure;
  int64_t period_ms = 0;
  int64_t next_due_ms = 0;
  bool timer_on = false;
};

namespace {

std::atomic<MessageLoop*> g_signal_loop{nullptr};

void on_quit_signal(int /*sig*/) {
  int saved = errno;
  if (MessageLoop* loop = g_signal_loop.load()) loop->post_quit();
  errno = saved;
}

}  // namespace

MessageLoop::MessageLoop() : impl_(new (std::nothrow) Impl) {
  if (impl_ != nullptr && pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    impl_->wake[0] = impl_->wake[1] = -1;
  }
}

MessageLoop::~MessageLoop() {
  MessageLoop* self = this;
  g_signal_loop.compare_exchange_strong(self, nullptr);
  if (impl_ == nullptr) return;
  if (impl_->wake[0] >= 0) close(impl_->wake[0]);
  if (impl_->wake[1] >= 0) close(impl_->wake[1]);
  delete impl_;
}

bool MessageLoop::set_timer(int64_t period_ms, std::function<void()> procedure) {
  if (impl_ == nullptr) return false;
  impl_->procedure = std::move(procedure);
  impl_->period_ms = clamp_timer_period_ms(period_ms);
  impl_->next_due_ms = monotonic_ms() + impl_->period_ms;
  impl_->timer_on = true;
  return true;
}

bool MessageLoop::get_message(Message& msg) {
  if (impl_ == nullptr) return false;
  for (;;) {
    if (impl_->quit.load()) {
      msg.kind = MessageKind::Quit;
      return false;
    }
    int wait_ms = -1;
    if (impl_->timer_on) {
      int64_t now = monotonic_ms();
      if (now >= impl_->next_due_ms) {
        // Ticks missed while busy collapse into this one.
        while (impl_->next_due_ms <= now) impl_->next_due_ms += impl_->period_ms;
        msg.kind = MessageKind::Timer;
        return true;
      }
      int64_t left = impl_->next_due_ms - now;
      wait_ms = left > 1000000 ? 1000000 : static_cast<int>(left);
    }
    // Without a wake pipe a quit is only seen by looking at the flag again.
    if (impl_->wake[0] < 0 && (wait_ms < 0 || wait_ms > timing::kMinTimerPeriod_ms)) {
      wait_ms = static_cast<int>(timing::kMinTimerPeriod_ms);
    }
    pollfd p{impl_->wake[0], POLLIN, 0};
    int r = poll(&p, impl_->wake[0] >= 0 ? 1 : 0, wait_ms);
    if (r > 0) {
      char drain[64];
      while (read(impl_->wake[0], drain, sizeof drain) > 0) {
      }
    } else if (r < 0 && errno != EINTR) {
      // Without a working wake pipe, fall back to polling the flag.
      sleep_ms(timing::kMinTimerPeriod_ms);
    }
  }
}

void MessageLoop::dispatch(const Message& msg) {
  if (impl_ != nullptr && msg.kind == MessageKind::Timer && impl_->procedure) {
    impl_->procedure();
  }
}

void MessageLoop::post_quit() {
  if (impl_ == nullptr) return;
  impl_->quit.store(true);
  if (impl_->wake[1] >= 0) {
    char one = 1;
    ssize_t ignored = write(impl_->wake[1], &one, 1);
    (void)ignored;
  }
}

void install_quit_signals(MessageLoop& loop) {
  g_signal_loop.store(&loop);
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace tesmira::platform
