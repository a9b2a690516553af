#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tesmira::platform {
namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with its contents afterwards.
struct Dir {
  Dir() {
    char name[] = "/tmp/tesmira-file-XXXXXX";
    path = ::mkdtemp(name) != nullptr ? name : "";
  }
  ~Dir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string path;
};

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReplaceFile, WritesANewFileAndReplacesAnOldOne) {
  Dir dir;
  const std::string path = dir.file("tesmira.prom");
  std::string failure = "untouched";
  ASSERT_TRUE(replace_file(path, "first\n", failure));
  EXPECT_EQ(read(path), "first\n");
  ASSERT_TRUE(replace_file(path, "second, longer\n", failure));
  EXPECT_EQ(read(path), "second, longer\n");
  ASSERT_TRUE(replace_file(path, "", failure));
  EXPECT_EQ(read(path), "");
  EXPECT_EQ(failure, "untouched");
  // Nothing is left beside it.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"tesmira.prom"});
}

TEST(ReplaceFile, TheTemporaryFileIsHiddenBesideThePathAndEndsOtherwise) {
  struct Case {
    std::string path;
    size_t name_start;
    std::string temporary;
  };
  const std::string long_name(255, 'm');
  const Case cases[] = {
      {"/var/lib/textfile/tesmira.prom", 18,
       "/var/lib/textfile/.tesmira.prom.00000000000000ff.tmp"},
      {"status.json", 0, ".status.json.00000000000000ff.tmp"},
      // The name's first 64 bytes, so that the temporary name stays legal.
      {"/run/" + long_name, 5, "/run/." + long_name.substr(0, 64) + ".00000000000000ff.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(replacement_path(c.path, c.name_start, 0xff), c.temporary);
  }
  EXPECT_EQ(replacement_path("a", 0, 0x0123456789abcdefULL), ".a.0123456789abcdef.tmp");
  const size_t longest = replacement_path("/run/" + long_name, 5, ~uint64_t{0}).size() - 5;
  EXPECT_LE(longest, 255U);
}

// The mode a new file gets, whatever the file at the path had.
TEST(ReplaceFile, TheFileGetsTheModeTheUmaskLeaves) {
  Dir dir;
  const std::string path = dir.file("tesmira.prom");
  std::ofstream(path) << "old\n";
  ::chmod(path.c_str(), 0600);
  const mode_t old_mask = ::umask(027);
  std::string failure;
  const bool written = replace_file(path, "new\n", failure);
  ::umask(old_mask);
  ASSERT_TRUE(written) << failure;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  EXPECT_EQ(info.st_uid, ::getuid());
}

TEST(ReplaceFile, ANameOfTheLongestLengthIsWritten) {
  Dir dir;
  const std::string path = dir.file(std::string(255, 'n'));
  std::string failure;
  ASSERT_TRUE(replace_file(path, "content\n", failure)) << failure;
  EXPECT_EQ(read(path), "content\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{std::string(255, 'n')});
}

// What another user can plant at a name the writer might use: a link to a
// file only the writer may change, a file of the planter's, a FIFO that
// nobody reads.
enum class Plant { link, file, fifo };

struct Planted {
  Plant kind;
  const char* name;
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class PlantedTemporary : public ::testing::TestWithParam<Planted> {
 protected:
  // Plants the thing at `at`; the victim is what a link points at.
  void plant(const std::string& at) {
    std::ofstream(victim()) << "precious\n";
    switch (GetParam().kind) {
      case Plant::link:
        ASSERT_EQ(::symlink(victim().c_str(), at.c_str()), 0);
        break;
      case Plant::file:
        std::ofstream(at) << "planted\n";
        break;
      case Plant::fifo:
        ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
        break;
    }
    ASSERT_EQ(::lstat(at.c_str(), &planted_), 0);
  }

  // Replaces the file on a thread of its own; a write that blocks on the
  // FIFO is let go by opening the FIFO's other end, so that the test fails
  // rather than hangs.
  bool replace_without_blocking(const std::string& at, DrawName draw) {
    std::atomic<bool> done{false};
    bool written = false;
    std::thread writer([&] {
      written = draw != nullptr ? replace_file(path(), "metrics\n", failure_, draw)
                                : replace_file(path(), "metrics\n", failure_);
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool blocked = !done;
    if (blocked) {
      const int fd = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
      writer.join();
      if (fd >= 0) ::close(fd);
    } else {
      writer.join();
    }
    EXPECT_FALSE(blocked) << "the write waited on what was planted";
    return written;
  }

  // Neither the planted thing nor what a link points at has changed.
  void expect_untouched(const std::string& at) {
    EXPECT_EQ(read(victim()), "precious\n");
    struct stat now {};
    ASSERT_EQ(::lstat(at.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, planted_.st_ino);
    EXPECT_EQ(now.st_mode, planted_.st_mode);
    if (GetParam().kind == Plant::file) {
      EXPECT_EQ(read(at), "planted\n");
    }
    // The target is a file of its own, not the planted one.
    struct stat target {};
    ASSERT_EQ(::lstat(path().c_str(), &target), 0);
    EXPECT_TRUE(S_ISREG(target.st_mode));
    EXPECT_NE(target.st_ino, planted_.st_ino);
    EXPECT_EQ(read(path()), "metrics\n");
  }

  std::string path() const { return dir_.file("tesmira.prom"); }
  std::string victim() const { return dir_.file("victim"); }

  Dir dir_;
  std::string failure_;
  struct stat planted_ {};
};

// The temporary names of the past: the path, the process id, ".tmp".
TEST_P(PlantedTemporary, AtThePredictableNameOfOldChangesNothing) {
  const std::string at = path() + "." + std::to_string(::getpid()) + ".tmp";
  plant(at);
  ASSERT_TRUE(replace_without_blocking(at, nullptr)) << failure_;
  expect_untouched(at);
  EXPECT_EQ(dir_.entries().size(), 3U);
}

// Even where a planter guessed the drawn name, the writer draws another.
TEST_P(PlantedTemporary, AtTheDrawnNameMakesTheWriterDrawAnother) {
  static std::atomic<int> draws{0};
  draws = 0;
  auto draw = [](uint64_t& random) {
    random = draws++ == 0 ? 1 : 2;
    return true;
  };
  const std::string at = replacement_path(path(), dir_.path.size() + 1, 1);
  plant(at);
  ASSERT_TRUE(replace_without_blocking(at, draw)) << failure_;
  EXPECT_EQ(draws.load(), 2);
  expect_untouched(at);
  EXPECT_EQ(dir_.entries().size(), 3U);
}

const Planted kPlanted[] = {
    {Plant::link, "link"},
    {Plant::file, "file"},
    {Plant::fifo, "fifo"},
};
INSTANTIATE_TEST_SUITE_P(Kinds, PlantedTemporary, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceFile, NamesTakenEveryTimeOrNoRandomNumberFailAndLeaveThePathAlone) {
  Dir dir;
  const std::string path = dir.file("tesmira.prom");
  std::ofstream(path) << "old\n";
  std::ofstream(replacement_path(path, dir.path.size() + 1, 7)) << "taken\n";
  struct Case {
    const char* name;
    DrawName draw;
    std::string reason;
  };
  const Case cases[] = {
      {"always the taken name",
       [](uint64_t& random) {
         random = 7;
         return true;
       },
       "File exists"},
      {"no random number", [](uint64_t&) { return false; }, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string failure;
    EXPECT_FALSE(replace_file(path, "new\n", failure, c.draw));
    EXPECT_EQ(failure, c.reason);
    EXPECT_EQ(read(path), "old\n");
    EXPECT_EQ(dir.entries().size(), 2U);
  }
}

TEST(ReplaceFile, AFailureSaysWhyAndLeavesNothingBehind) {
  Dir dir;
  std::ofstream(dir.file("plain")) << "a file\n";
  fs::create_directory(dir.file("folder"));
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir.file("missing/tesmira.prom"), "No such file or directory"},
      {dir.file("plain/tesmira.prom"), "Not a directory"},
      // Written, then refused at the rename.
      {dir.file("folder"), "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string failure;
    EXPECT_FALSE(replace_file(c.path, "content\n", failure));
    EXPECT_EQ(failure, c.reason);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_EQ(read(dir.file("plain")), "a file\n");
  }
}

// A reader that opens the file while it is replaced again and again finds
// one whole version each time, never a mix or a part. Each version says how
// long it is.
TEST(ReplaceFile, AReaderNeverSeesAPartialFile) {
  Dir dir;
  const std::string path = dir.file("status.json");
  auto version = [](int i) {
    const std::string body(static_cast<size_t>(1 + (i * 7919) % 60000),
                           static_cast<char>('a' + i % 26));
    return std::to_string(body.size()) + ":" + body + "\n";
  };
  std::string failure;
  ASSERT_TRUE(replace_file(path, version(0), failure));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= 2000; ++i) {
      if (!replace_file(path, version(i), failure)) break;
    }
    done = true;
  });
  int reads = 0;
  std::string bad;
  while (!done || reads < 1000) {
    const std::string text = read(path);
    ++reads;
    const size_t colon = text.find(':');
    const bool whole = colon != std::string::npos && !text.empty() && text.back() == '\n' &&
                       text.size() == colon + 2 + std::stoul(text.substr(0, colon)) &&
                       text.find_first_not_of(text[colon + 1], colon + 1) == text.size() - 1;
    if (!whole && bad.empty()) bad = text.substr(0, 40);
  }
  writer.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(bad, "");
  EXPECT_GE(reads, 1000);
}

}  // namespace
}  // namespace tesmira::platform
