// Threads created by the program.
#pragma once

#include <functional>

namespace tesmira::platform {

// Starts `body` on a new thread with default attributes and leaves it running
// on its own. False when the thread cannot be created.
bool start_detached_thread(std::function<void()> body);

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
