#include "platform/message_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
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
  int signals = -1;        // SIGINT and SIGTERM, read as they arrive
  std::atomic<bool> quit{false};
  std::function<void()> procedure;
  int64_t period_ms = 0;
  int64_t next_due_ms = 0;
  bool timer_on = false;
};

namespace {

sigset_t quit_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// True when one of the loop's descriptors says quit.
bool drain(int wake, int signals) {
  bool quit = false;
  char bytes[64];
  while (wake >= 0 && read(wake, bytes, sizeof bytes) > 0) {
  }
  signalfd_siginfo info{};
  while (signals >= 0 && read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    quit = true;
  }
  return quit;
}

}  // namespace

MessageLoop::MessageLoop() : impl_(new (std::nothrow) Impl) {
  if (impl_ != nullptr && pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    impl_->wake[0] = impl_->wake[1] = -1;
  }
}

MessageLoop::~MessageLoop() {
  if (impl_ == nullptr) return;
  if (impl_->wake[0] >= 0) close(impl_->wake[0]);
  if (impl_->wake[1] >= 0) close(impl_->wake[1]);
  if (impl_->signals >= 0) close(impl_->signals);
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
    pollfd fds[2];
    nfds_t count = 0;
    if (impl_->wake[0] >= 0) fds[count++] = pollfd{impl_->wake[0], POLLIN, 0};
    if (impl_->signals >= 0) fds[count++] = pollfd{impl_->signals, POLLIN, 0};
    int r = poll(fds, count, wait_ms);
    if (r > 0) {
      if (drain(impl_->wake[0], impl_->signals)) impl_->quit.store(true);
    } else if (r < 0 && errno != EINTR) {
      // Without working descriptors, fall back to polling the flag.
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

void block_quit_signals() {
  sigset_t set = quit_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void install_quit_signals(MessageLoop& loop) {
  if (loop.impl_ == nullptr) return;
  block_quit_signals();
  sigset_t set = quit_signal_set();
  if (loop.impl_->signals < 0) {
    loop.impl_->signals = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  } else {
    signalfd(loop.impl_->signals, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  // A loop that cannot read the signals leaves them to their default course.
  if (loop.impl_->signals < 0) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace tesmira::platform
