#include "platform/thread.h"

#include <pthread.h>

#include <cstring>
#include <new>
#include <utility>

namespace tesmira::platform {

namespace {

// What a new thread runs, and the name it gives itself first ("" for none).
struct Start {
  std::function<void()> body;
  char name[kThreadNameBytes + 1] = {};
};

void* run_body(void* arg) {
  auto* start = static_cast<Start*>(arg);
  // A name is a help for tools only: a refusal changes nothing.
  if (start->name[0] != '\0') pthread_setname_np(pthread_self(), start->name);
  start->body();
  delete start;
  return nullptr;
}

// Starts a thread running `body`; false (and nothing started) on failure.
bool spawn(pthread_t& thread, const char* name, std::function<void()> body, bool detached) {
  auto* heap_body = new (std::nothrow) Start{std::move(body)};
  if (heap_body == nullptr) return false;
  if (name != nullptr) std::strncpy(heap_body->name, name, kThreadNameBytes);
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

bool start_detached_thread(const char* name, std::function<void()> body) {
  pthread_t thread;
  return spawn(thread, name, std::move(body), true);
}

struct JoinableThread::Impl {
  pthread_t thread;
};

JoinableThread::~JoinableThread() { join(); }

bool JoinableThread::start(std::function<void()> body) {
  if (impl_ != nullptr) return false;
  auto* impl = new (std::nothrow) Impl;
  if (impl == nullptr) return false;
  if (!spawn(impl->thread, nullptr, std::move(body), false)) {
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
