#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tesmira::platform {

namespace {

// Whatever the umask leaves, as for a file made by a shell's redirection:
// the exporter reading it usually runs as another user.
constexpr mode_t kNewFileMode = 0666;

bool write_all(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Creates a temporary file for `path` that did not exist before: a link,
// file or FIFO at the name drawn makes it draw another, never opens it.
// The descriptor, or -1 with errno set (EIO when `draw` has no name).
int create_temporary(const std::string& path, DrawName draw, std::string& temporary) {
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  for (int attempt = 0; attempt < kReplacementNameTries; ++attempt) {
    uint64_t random = 0;
    if (!draw(random)) {
      errno = EIO;
      return -1;
    }
    temporary = replacement_path(path, name_start, random);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               kNewFileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool draw_from_system(uint64_t& random) { return ::getentropy(&random, sizeof random) == 0; }

}  // namespace

bool replace_file(const std::string& path, std::string_view content, std::string& failure) {
  return replace_file(path, content, failure, draw_from_system);
}

bool replace_file(const std::string& path, std::string_view content, std::string& failure,
                  DrawName draw) {
  std::string temporary;
  const int fd = create_temporary(path, draw, temporary);
  if (fd < 0) {
    failure = std::strerror(errno);
    return false;
  }
  bool ok = write_all(fd, content);
  int error = ok ? 0 : errno;
  // A failed close can be the first sign of a full disk; an interrupted one
  // has closed the file all the same.
  if (::close(fd) != 0 && errno != EINTR && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (ok) return true;
  failure = std::strerror(error);
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace tesmira::platform
