#include "platform/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace tesmira::platform {

namespace {

// The directory of the running executable, with a trailing '/', or "".
std::string executable_dir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return {};
  slash[1] = '\0';
  return path;
}

}  // namespace

LibraryHandle load_library(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  if (std::strchr(name, '/') != nullptr) return dlopen(name, RTLD_NOW | RTLD_LOCAL);
  std::string beside = executable_dir();
  if (!beside.empty()) {
    beside += name;
    if (access(beside.c_str(), F_OK) == 0) {
      if (void* h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
  }
  // A bare name: the system's search, which never looks in the current directory.
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* find_symbol(LibraryHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  return dlsym(library, name);
}

void* find_entry_point(LibraryHandle library, const char* name, int /*arguments*/) {
  // Exported names carry no decoration here.
  return find_symbol(library, name);
}

void unload_library(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace tesmira::platform
