// rand_s, the system's cryptographic random numbers.
#define _CRT_RAND_S

#include "platform/file.h"

#include <stdlib.h>
#include <windows.h>

#include "platform/win32/error_text.h"

namespace tesmira::platform {

namespace {

// A reader that has the old file open (an exporter reading it) makes the
// replacement fail for as long as it holds it, which is a moment: the
// replacement is tried again this often, this far apart.
constexpr int kReplaceTries = 10;
constexpr DWORD kReplaceRetry_ms = 5;

bool write_all(HANDLE file, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    constexpr size_t kMaxChunk = 1U << 30;
    const size_t chunk = content.size() - done < kMaxChunk ? content.size() - done : kMaxChunk;
    DWORD written = 0;
    if (!WriteFile(file, content.data() + done, static_cast<DWORD>(chunk), &written, nullptr)) {
      return false;
    }
    done += written;
  }
  return true;
}

bool held_by_a_reader(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// Creates a temporary file for `path` that did not exist before: a link or
// file at the name drawn makes it draw another, never opens it. The handle,
// or INVALID_HANDLE_VALUE with `error` set.
HANDLE create_temporary(const std::string& path, DrawName draw, std::string& temporary,
                        DWORD& error) {
  const size_t separator = path.find_last_of("/\\:");
  const size_t name_start = separator == std::string::npos ? 0 : separator + 1;
  for (int attempt = 0; attempt < kReplacementNameTries; ++attempt) {
    uint64_t random = 0;
    if (!draw(random)) {
      error = ERROR_GEN_FAILURE;
      return INVALID_HANDLE_VALUE;
    }
    temporary = replacement_path(path, name_start, random);
    const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

bool draw_from_system(uint64_t& random) {
  unsigned int high = 0;
  unsigned int low = 0;
  if (rand_s(&high) != 0 || rand_s(&low) != 0) return false;
  random = (uint64_t{high} << 32) | low;
  return true;
}

}  // namespace

bool replace_file(const std::string& path, std::string_view content, std::string& failure) {
  return replace_file(path, content, failure, draw_from_system);
}

bool replace_file(const std::string& path, std::string_view content, std::string& failure,
                  DrawName draw) {
  std::string temporary;
  DWORD error = 0;
  const HANDLE file = create_temporary(path, draw, temporary, error);
  if (file == INVALID_HANDLE_VALUE) {
    failure = system_error_text(error, "system");
    return false;
  }
  bool ok = write_all(file, content);
  error = ok ? 0 : GetLastError();
  if (!CloseHandle(file) && ok) {
    ok = false;
    error = GetLastError();
  }
  // Unlike a POSIX rename, MoveFile does not replace an existing file unless
  // told to.
  if (ok) {
    for (int attempt = 1;; ++attempt) {
      if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
      error = GetLastError();
      if (attempt == kReplaceTries || !held_by_a_reader(error)) break;
      Sleep(kReplaceRetry_ms);
    }
  }
  failure = system_error_text(error, "system");
  DeleteFileA(temporary.c_str());
  return false;
}

}  // namespace tesmira::platform
