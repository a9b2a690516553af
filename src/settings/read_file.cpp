#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "log/log.h"
#include "settings/settings.h"

namespace tesmira {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// What a path that is no regular file is, in a few words.
const char* kind_of(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    case file_type::directory:
      return "a directory";
    case file_type::fifo:
      return "a named pipe (FIFO)";
    case file_type::character:
      return "a character device";
    case file_type::block:
      return "a block device";
    case file_type::socket:
      return "a socket";
    default:
      return "something other than a file";
  }
}

void say_unreadable(const char* path, const char* why) {
  log_failure("settings file %s cannot be read (%s).", path, why);
}

// Whether `path` names a regular file to read. Anything else is not opened
// (a named pipe would wait for a writer, a device never end) and is said in
// one line that calls it `named`; a missing file says nothing, and sets
// `missing` when given.
bool regular_file(const char* path, const char* named, bool* missing) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  const std::filesystem::file_type type = status.type();
  if (type == std::filesystem::file_type::not_found) {
    if (missing != nullptr) *missing = true;
    return false;
  }
  if (type == std::filesystem::file_type::regular) return true;
  if (ec || type == std::filesystem::file_type::none) {
    say_unreadable(named, ec.message().c_str());
    return false;
  }
  log_failure("settings file %s is %s, not a regular file: it cannot be read.", named,
              kind_of(type));
  return false;
}

// Raw bytes, no newline translation, and only from a regular file. The length comes from seeking to
// the end and the whole file is read in one read; a short read at the end leaves the rest of the
// text as zero bytes, which the parser takes for line ends. `failed` is set, after a failure line,
// when a file that is there could not be read; `missing` when there is none.
// The lines call the file `named`.
std::string read_settings_bytes(const char* path, const char* named, bool& missing, bool& failed) {
  failed = true;
  if (!regular_file(path, named, &missing)) {
    if (missing) failed = false;
    return {};
  }

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    // Gone since it was looked at: as missing.
    if (errno == ENOENT) {
      missing = true;
      failed = false;
      return {};
    }
    say_unreadable(named, std::strerror(errno));
    return {};
  }

  if (std::fseek(file.get(), 0, SEEK_END) != 0) {
    log_failure("settings file %s: cannot seek to its end: %s", named, std::strerror(errno));
    return {};
  }
  long length = std::ftell(file.get());
  if (length < 0) {
    log_failure("settings file %s: cannot tell its length: %s", named, std::strerror(errno));
    return {};
  }
  if (length == 0) {
    failed = false;
    return {};
  }
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
    log_failure("settings file %s: cannot seek to its start: %s", named, std::strerror(errno));
    return {};
  }

  const auto size = static_cast<std::size_t>(length);
  std::unique_ptr<char, FreeDeleter> bytes(static_cast<char*>(std::calloc(size, 1)));
  if (!bytes) {
    log_failure("settings file %s: cannot allocate %zu bytes to read it", named, size);
    return {};
  }
  // A file that ends before its length (cut meanwhile) is not reported: the
  // unread rest stays zero bytes. A read that the system failed is.
  const std::size_t got = std::fread(bytes.get(), 1, size, file.get());
  if (got < size && std::ferror(file.get()) != 0) {
    say_unreadable(named, std::strerror(errno));
    return {};
  }
  failed = false;
  return std::string(bytes.get(), size);
}

}  // namespace

std::string conf_read_file(const char* path, bool* missing, bool* unreadable, const char* named) {
  bool gone = false;
  bool failed = false;
  std::string text = read_settings_bytes(path, named != nullptr ? named : path, gone, failed);
  if (missing != nullptr) *missing = gone;
  if (unreadable != nullptr) *unreadable = failed;
  return text;
}

}  // namespace tesmira
