// The system's own text for a Windows error code.
#pragma once

#include <string>

namespace tesmira::platform {

// FormatMessage's text for `code` without the line end and final full stop,
// or "<kind> error <code>" when the system has none. Any thread; no lock.
std::string system_error_text(unsigned long code, const char* kind);

}  // namespace tesmira::platform
