#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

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
  log_failure("settings file %s cannot be read (%s): every setting has its default.", path, why);
}

// Whether `path` names a regular file to read. Anything else is not opened
// (a named pipe would wait for a writer, a device never end) and is said in
// one line; a missing file says nothing, and sets `missing` when given.
bool regular_file(const char* path, bool* missing) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  const std::filesystem::file_type type = status.type();
  if (type == std::filesystem::file_type::not_found) {
    if (missing != nullptr) *missing = true;
    return false;
  }
  if (type == std::filesystem::file_type::regular) return true;
  if (ec || type == std::filesystem::file_type::none) {
    say_unreadable(path, ec.message().c_str());
    return false;
  }
  log_failure(
      "settings file %s is %s, not a regular file: it is not read, every setting has its "
      "default.",
      path, kind_of(type));
  return false;
}

// Reads the regular file `path` whole; "" or the system's reason why not.
std::string read_whole(const char* path, std::string& text) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return std::strerror(errno);
  std::string bytes;
  char block[4096];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, file.get());
    bytes.append(block, got);
    if (got < sizeof block) break;
  }
  if (std::ferror(file.get()) != 0) return std::strerror(errno);
  text = std::move(bytes);
  return {};
}

}  // namespace

std::string conf_read_existing_file(const char* path, std::string& failure) {
  std::string text;
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::not_found) {
    failure = std::string(path) + " is not there";
  } else if (type != std::filesystem::file_type::regular) {
    failure = std::string(path) + " cannot be read (" +
              (ec || type == std::filesystem::file_type::none ? ec.message()
                                                              : std::string(kind_of(type))) +
              ")";
  } else if (std::string why = read_whole(path, text); !why.empty()) {
    failure = std::string(path) + " cannot be read (" + why + ")";
  } else {
    failure.clear();
  }
  return text;
}

// Raw bytes, no newline translation, and only from a regular file. The length comes from seeking to
// the end and the whole file is read in one read; a short read leaves the rest of the text as zero
// bytes, which the parser takes for line ends.
std::string conf_read_file(const char* path, bool* missing) {
  if (missing != nullptr) *missing = false;
  if (!regular_file(path, missing)) return {};

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    // Gone since it was looked at: as missing.
    if (errno == ENOENT) {
      if (missing != nullptr) *missing = true;
      return {};
    }
    say_unreadable(path, std::strerror(errno));
    return {};
  }

  if (std::fseek(file.get(), 0, SEEK_END) != 0) {
    log_failure("settings file %s: cannot seek to its end: %s", path, std::strerror(errno));
    return {};
  }
  long length = std::ftell(file.get());
  if (length < 0) {
    log_failure("settings file %s: cannot tell its length: %s", path, std::strerror(errno));
    return {};
  }
  if (length == 0) return {};
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
    log_failure("settings file %s: cannot seek to its start: %s", path, std::strerror(errno));
    return {};
  }

  const auto size = static_cast<std::size_t>(length);
  std::unique_ptr<char, FreeDeleter> bytes(static_cast<char*>(std::calloc(size, 1)));
  if (!bytes) {
    log_failure("settings file %s: cannot allocate %zu bytes to read it", path, size);
    return {};
  }
  // A short read is not reported: the unread rest stays zero bytes.
  (void)std::fread(bytes.get(), 1, size, file.get());
  return std::string(bytes.get(), size);
}

}  // namespace tesmira
