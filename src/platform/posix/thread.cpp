#include "platform/thread.h"

#include <pthread.h>

#include <new>
#include <utility>

namespace tesmira::platform {

namespace {

void* run_body(void* arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  delete body;
  return nullptr;
}

// Starts a thread running `body`; false (and nothing started) on failure.
bool spawn(pthread_t& thread, std::function<void()> body, bool detached) {
  auto* heap_body = new (std::nothrow) std::function<void()>(std::move(body));
  if (heap_body == nullptr) return false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&thread, &attr, run_body, heap_body);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap_body;
    return false;
  }
  return true;
}

}  // namespace

bool start_detached_thread(std::function<void()> body) {
  pthread_t thread;
  return spawn(thread, std::move(body), true);
}

struct JoinableThread::Impl {
  pthread_t thread;
};

JoinableThread::~JoinableThread() { join(); }

bool JoinableThread::start(std::function<void()> body) {
  if (impl_ != nullptr) return false;
  auto* impl = new (std::nothrow) Impl;
  if (impl == nullptr) return false;
  if (!spawn(impl->thread, std::move(body), false)) {
    delete impl;
    return false;
  }
  impl_ = impl;
  return true;
}

void JoinableThread::join() {
  if (impl_ == nullptr) return;
  pthread_join(impl_->thread, nullptr);
  delete impl_;
  impl_ = nullptr;
}

}  // namespace tesmira::platform
