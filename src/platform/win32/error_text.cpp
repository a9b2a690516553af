#include "platform/win32/error_text.h"

#include <windows.h>

namespace tesmira::platform {

std::string system_error_text(unsigned long code, const char* kind) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                           static_cast<DWORD>(sizeof text), nullptr);
  while (n > 0 &&
         (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) {
    --n;
  }
  if (n == 0) return std::string(kind) + " error " + std::to_string(code);
  return std::string(text, n);
}

}  // namespace tesmira::platform
