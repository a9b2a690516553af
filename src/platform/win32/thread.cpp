#include "platform/thread.h"

#include <windows.h>

#include <new>
#include <utility>

namespace tesmira::platform {

namespace {

DWORD WINAPI run_body(LPVOID arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  delete body;
  return 0;
}

// A started thread's handle, or null (and nothing started) on failure.
HANDLE spawn(std::function<void()> body) {
  auto* heap_body = new (std::nothrow) std::function<void()>(std::move(body));
  if (heap_body == nullptr) return nullptr;
  HANDLE thread = CreateThread(nullptr, 0, run_body, heap_body, 0, nullptr);
  if (thread == nullptr) delete heap_body;
  return thread;
}

}  // namespace

bool start_detached_thread(std::function<void()> body) {
  HANDLE thread = spawn(std::move(body));
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

struct JoinableThread::Impl {
  HANDLE thread = nullptr;
};

JoinableThread::~JoinableThread() { join(); }

bool JoinableThread::start(std::function<void()> body) {
  if (impl_ != nullptr) return false;
  auto* impl = new (std::nothrow) Impl;
  if (impl == nullptr) return false;
  impl->thread = spawn(std::move(body));
  if (impl->thread == nullptr) {
    delete impl;
    return false;
  }
  impl_ = impl;
  return true;
}

void JoinableThread::join() {
  if (impl_ == nullptr) return;
  WaitForSingleObject(impl_->thread, INFINITE);
  CloseHandle(impl_->thread);
  delete impl_;
  impl_ = nullptr;
}

}  // namespace tesmira::platform
