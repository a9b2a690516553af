// Storage for a program-wide object that is built on first use and never
// destroyed, so threads still running while the process exits (the server,
// a late driver delivery) never touch a destroyed lock or buffer.
#pragma once

#include <new>
#include <utility>

namespace tesmira {

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args)
      : object_(new (storage_) T(std::forward<Args>(args)...)) {}
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *object_; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
  T* object_;
};

}  // namespace tesmira
