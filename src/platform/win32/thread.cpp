#include "platform/thread.h"

#include <windows.h>

#include <new>
#include <utility>

namespace tesmira::platform {

namespace {

// What a new thread runs, and the name it gives itself first ("" for none).
struct Start {
  std::function<void()> body;
  wchar_t name[kThreadNameBytes + 1] = {};
};

// SetThreadDescription, where the system has it (Windows 10 1607 on); looked
// up at run time, as older systems and some runtimes' headers lack it.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFn set_thread_description() {
  static const SetThreadDescriptionFn fn = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return SetThreadDescriptionFn{nullptr};
    return reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return fn;
}

DWORD WINAPI run_body(LPVOID arg) {
  auto* start = static_cast<Start*>(arg);
  // A name is a help for tools only: a refusal changes nothing.
  if (start->name[0] != L'\0') {
    if (SetThreadDescriptionFn describe = set_thread_description()) {
      describe(GetCurrentThread(), start->name);
    }
  }
  start->body();
  delete start;
  return 0;
}

// A started thread's handle, or null (and nothing started) on failure.
HANDLE spawn(const char* name, std::function<void()> body) {
  auto* heap_body = new (std::nothrow) Start{std::move(body)};
  if (heap_body == nullptr) return nullptr;
  // The names are ASCII: each byte is its own wide character.
  for (int i = 0; name != nullptr && i < kThreadNameBytes && name[i] != '\0'; ++i) {
    heap_body->name[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
  }
  HANDLE thread = CreateThread(nullptr, 0, run_body, heap_body, 0, nullptr);
  if (thread == nullptr) delete heap_body;
  return thread;
}

}  // namespace

bool start_detached_thread(const char* name, std::function<void()> body) {
  HANDLE thread = spawn(name, std::move(body));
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
  impl->thread = spawn(nullptr, std::move(body));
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
