#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "log/log_capture.h"
#include "settings/settings.h"

namespace tesmira {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

// A fresh directory that is made the working directory for one test, with
// the old working directory and an empty program store put back afterwards.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    settings_replace_store({});
  }
  void TearDown() override {
    settings_replace_store({});
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
  }

  void write(const fs::path& name, const std::string& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  tesmira::e2e::TempDir scratch_;  // removed once the old directory is entered again
  fs::path dir_;
  fs::path old_cwd_;
};

TEST_F(SettingsFileTest, ReadsRawBytes) {
  const std::string bytes("a=1\r\nb\0=2\r\x1a\xff", 12);
  write("raw.ini", bytes);
  LogCapture log;
  EXPECT_EQ(conf_read_file((dir_ / "raw.ini").c_str()), bytes);
  EXPECT_TRUE(log.lines().empty());
}

// A missing file is said by the caller, which knows where start-up stands:
// the reader only tells it so. An empty file is there.
TEST_F(SettingsFileTest, MissingOrEmptyGivesEmptyTextWithoutMessage) {
  write("empty.ini", "");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.ini");
  ASSERT_EQ(mkfifo((dir_ / "fifo.ini").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool missing;
  };
  for (const Case c : {Case{"missing.ini", true}, Case{"dangling.ini", true},
                       Case{"empty.ini", false}, Case{"fifo.ini", false}}) {
    LogCapture log;
    bool missing = !c.missing;
    bool unreadable = c.name != std::string("fifo.ini");
    EXPECT_EQ(conf_read_file((dir_ / c.name).c_str(), &missing, &unreadable), "") << c.name;
    EXPECT_EQ(missing, c.missing) << c.name;
    EXPECT_EQ(unreadable, c.name == std::string("fifo.ini")) << c.name;
    if (c.missing) {
      EXPECT_TRUE(log.lines().empty()) << c.name;
    }
  }
}

// Only a regular file is read: anything else gives the empty text, at once
// (a named pipe without a writer would wait for one, /dev/zero never end),
// and one line that says what was found.
TEST_F(SettingsFileTest, WhatIsNoRegularFileIsNotReadAndSaysSo) {
  ASSERT_EQ(mkfifo((dir_ / "fifo.ini").c_str(), 0600), 0);
  fs::create_directory(dir_ / "dir.ini");
  fs::create_symlink("/dev/zero", dir_ / "zero.ini");
  fs::create_symlink(dir_ / "loop.ini", dir_ / "loop.ini");
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"fifo.ini", "is a named pipe (FIFO), not a regular file: it cannot be read."},
      {"dir.ini", "is a directory, not a regular file: it cannot be read."},
      {"zero.ini", "is a character device, not a regular file: it cannot be read."},
      {"loop.ini", "cannot be read (Too many levels of symbolic links)."},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Root reads a file whatever its mode: only others can see this case.
  if (geteuid() != 0) {
    write("closed.ini", "refresh = 5\n");
    fs::permissions(dir_ / "closed.ini", fs::perms::none);
    all.push_back({"closed.ini", "cannot be read (Permission denied)."});
  }
  for (const Case& c : all) {
    const std::string path = (dir_ / c.name).string();
    LogCapture log;
    bool missing = true;
    bool unreadable = false;
    EXPECT_EQ(conf_read_file(path.c_str(), &missing, &unreadable), "") << c.name;
    EXPECT_FALSE(missing) << c.name;
    EXPECT_TRUE(unreadable) << c.name;
    EXPECT_EQ(log.messages(), std::vector<std::string>{"settings file " + path + " " + c.line});
  }
}

// Without a settings file (or with an empty one) every lookup echoes its
// default; a missing one gives the line that start-up logs after its banner,
// naming the working directory.
TEST_F(SettingsFileTest, NoFileMeansDefaults) {
  for (bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "empty file" : "no file");
    if (empty_file) write(kSettingsFileName, "");
    settings_replace_store({});
    LogCapture log;
    const SettingsLoad load = conf_load("");
    EXPECT_FALSE(load.unreadable);
    EXPECT_EQ(load.missing_line, empty_file ? ""
                                            : "settings file tesmira.ini not found in " +
                                                  fs::current_path().string() +
                                                  " (the working directory): every setting has "
                                                  "its default.");
    EXPECT_TRUE(settings_snapshot()->empty());
    EXPECT_EQ(conf_int("listen_port", 801), 801);
    EXPECT_EQ(conf_list("lnb", "9750000 10600000 11700000").size(), 3U);
    EXPECT_EQ(conf_string("listen_ip", ""), "");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "** conf_int: listen_port=801",
                                  "** conf_list: lnb=9750000 10600000 11700000",
                                  "** conf_string: listen_ip=",
                              }));
  }
}

// A settings file that is there but cannot be read is no missing one: nothing
// is loaded, not even the extra text, no "not found" line is given, and the
// failure line names the whole path.
TEST_F(SettingsFileTest, AFileThatCannotBeReadLoadsNothing) {
  fs::create_directory(dir_ / kSettingsFileName);
  LogCapture log;
  const SettingsLoad load = conf_load("listen_port=9");
  EXPECT_TRUE(load.unreadable);
  EXPECT_EQ(load.missing_line, "");
  EXPECT_TRUE(settings_snapshot()->empty());
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"settings file " +
                                     (fs::current_path() / kSettingsFileName).string() +
                                     " is a directory, not a regular file: it cannot be read."});
}

// A byte-order mark at the start (written by editors on Windows) is skipped
// with a warning, so that the first line's key is found; one elsewhere is
// left alone.
TEST_F(SettingsFileTest, AByteOrderMarkAtTheStartIsSkippedWithAWarning) {
  const std::string bom = "\xEF\xBB\xBF";
  write(kSettingsFileName, bom + "listen_port = 802\r\n" + bom + "refresh = 5\r\n");
  LogCapture log;
  EXPECT_EQ(conf_load("").missing_line, "");
  EXPECT_EQ(conf_int("listen_port", 801), 802);
  EXPECT_EQ(conf_int("refresh", 1), 1);
  const std::string path = (fs::current_path() / kSettingsFileName).string();
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "warning: settings file " + path +
                    " starts with a byte-order mark (EF BB BF): it is skipped; save the file "
                    "without one.",
                "warning: unknown key \"" + bom + "refresh\"", "** conf_int: listen_port=802",
                "** conf_int: refresh=1"}));
}

// Reading the file again for a reload: a new store, parsed with start-up's
// warnings and its byte-order mark skipped, the program's store untouched;
// a file that is not there or cannot be read gives no store and says which.
TEST_F(SettingsFileTest, ReadAgainGivesANewStoreOrSaysWhyNot) {
  settings_replace_store({{"refresh", "1"}});
  write(kSettingsFileName, "\xEF\xBB\xBFrefresh = 5\nrefresh = 6\n");
  std::string failure = "stale";
  LogCapture log;
  std::optional<SettingsStore> store = conf_read_again(failure);
  ASSERT_TRUE(store);
  EXPECT_EQ(*store, (SettingsStore{{"refresh", "5"}}));
  EXPECT_EQ(failure, "");
  EXPECT_EQ(log.messages().size(), 2U);  // the byte-order mark, the second refresh
  EXPECT_EQ(settings_snapshot()->at("refresh"), "1");

  fs::remove(dir_ / kSettingsFileName);
  EXPECT_FALSE(conf_read_again(failure));
  EXPECT_EQ(failure, "tesmira.ini is not there");
  fs::create_directory(dir_ / kSettingsFileName);
  EXPECT_FALSE(conf_read_again(failure));
  EXPECT_EQ(failure, "tesmira.ini cannot be read (the line above says why)");
}

// The file is found in the working directory; the extra text can add keys
// but the file's definitions win.
TEST_F(SettingsFileTest, LoadsFileThenExtra) {
  write(kSettingsFileName, "listen_port = 802\r\nrefresh 5 # five\r\nlast=1");
  LogCapture log;
  conf_load("listen_port=9\nlisten_ip=127.0.0.1");
  EXPECT_EQ(
      *settings_snapshot(),
      (SettingsStore{
          {"listen_port", "802"}, {"refresh", "5"}, {"last", "1"}, {"listen_ip", "127.0.0.1"}}));
  // A repeated key while parsing, then the key that no lookup asks for.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "warning: \"listen_port\" defined more than once",
                                "warning: unknown key \"last\"",
                            }));
}

}  // namespace
}  // namespace tesmira
