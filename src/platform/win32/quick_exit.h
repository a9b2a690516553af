// The runtime that mingw-w64 links by default has no quick_exit. Without
// handlers registered by at_quick_exit, which the program never registers,
// quick_exit is _Exit: the process ends without running destructors or
// flushing streams. The Windows build includes this ahead of the entry point.
#pragma once

#include <cstdlib>

// NOLINTNEXTLINE(cert-dcl58-cpp): the standard declaration the runtime lacks.
namespace std {
[[noreturn]] inline void quick_exit(int code) noexcept { std::_Exit(code); }
}  // namespace std
