// Threads created by the program.
#pragma once

#include <functional>

namespace tesmira::platform {

// Longest thread name the systems keep whole (Linux: 15 bytes); a longer
// one is cut.
inline constexpr int kThreadNameBytes = 15;

// Starts `body` on a new thread with default attributes and leaves it running
// on its own. The thread carries `name` for the system's tools (top -H, ps,
// debuggers) where the system keeps one. False when the thread cannot be
// created. Any thread; no lock.
bool start_detached_thread(const char* name, std::function<void()> body);

// A thread that its creator joins.
class JoinableThread {
 public:
  JoinableThread() = default;
  ~JoinableThread();  // joins when still running
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;

  bool start(std::function<void()> body);
  void join();
  bool running() const { return impl_ != nullptr; }

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace tesmira::platform
