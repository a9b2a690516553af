#include "platform/library.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>

namespace tesmira::platform {

LibraryHandle load_library(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  // A library that cannot be loaded is reported in the log, never by a dialog
  // box that would wait for someone at the console. A bare name is searched
  // for as Windows does for any program, starting with the executable's own
  // directory; a name with a path is taken as given.
  DWORD previous = 0;
  const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  HMODULE library = LoadLibraryA(name);
  if (quiet) SetThreadErrorMode(previous, nullptr);
  return reinterpret_cast<LibraryHandle>(library);
}

void* find_symbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void* find_entry_point(LibraryHandle library, const char* name, int arguments) {
  void* address = find_symbol(library, name);
#ifdef TESMIRA_DRIVER_STDCALL
  // __stdcall exports often keep their decoration: _Name@N as compilers of
  // the platform write it, or Name@N as the GNU linker exports it, where N
  // is the bytes of arguments, 4 for each.
  constexpr int kBytesPerArgument = 4;
  if (address == nullptr && name != nullptr) {
    char decorated[128];
    const int n =
        std::snprintf(decorated, sizeof decorated, "_%s@%d", name, kBytesPerArgument * arguments);
    if (n > 0 && static_cast<size_t>(n) < sizeof decorated) {
      address = find_symbol(library, decorated);
      if (address == nullptr) address = find_symbol(library, decorated + 1);
    }
  }
#else
  (void)arguments;
#endif
  return address;
}

void unload_library(LibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace tesmira::platform
