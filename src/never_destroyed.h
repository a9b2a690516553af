// Storage for a program-wide object that is built on first use and never
// destroyed, so threads still running while the process exits (the server,
// a late driver delivery) never touch a destroyed lock or buffer.
#pragma once

#include <new>

namespace tesmira {

template <typename T>
class NeverDestroyed {
 public:
  NeverDestroyed() : object_(new (storage_) T()) {}
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *object_; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
  T* object_;
};

}  // namespace tesmira
