// The program's log writer thread. Once started it stays for the life of the
// process, so each case runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "log/log.h"

namespace tesmira {
namespace {

// A sink that holds every write until it is opened, as a console that does
// not read; it keeps what it was given.
struct HeldSink {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool open = false;
  static inline int waiting = 0;  // writes being held
  static inline std::string text;

  static platform::TimeOfDay clock() { return {1, 2, 3, 450}; }
  static void write(const char* data, std::size_t length) {
    std::unique_lock<std::mutex> hold(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(hold, [] { return open; });
    --waiting;
    text.append(data, length);
  }
  static void wait_until_held() {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [] { return waiting > 0; });
  }
  static void let_go() {
    std::lock_guard<std::mutex> hold(mutex);
    open = true;
    changed.notify_all();
  }
  static std::string written() {
    std::lock_guard<std::mutex> hold(mutex);
    return text;
  }
};

int fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

// With the output held, log_print goes on returning and the exit's flush
// gives up in time; once it moves, the queued lines come out in order, then
// the count of the dropped ones, then what was logged after.
int held_output_run() {
  if (!log_create_mutex()) return fail("no log_mutex");
  log_set_sink({HeldSink::clock, HeldSink::write});
  if (!log_start_writer()) return fail("no writer");
  log_print("first");
  HeldSink::wait_until_held();
  constexpr int kLines = 5000;  // about 500 KiB, twice what the queue holds
  const std::string filler(80, 'f');
  for (int i = 0; i < kLines; ++i) log_print("line %d %s", i, filler.c_str());
  log_flush_for_exit(50);  // returns although nothing moves
  HeldSink::let_go();
  // Until the queue has room again a new line would be dropped too.
  log_flush_for_exit(60000);
  log_print("after");
  log_flush_for_exit(60000);

  const std::string text = HeldSink::written();
  if (text.rfind("01:02:03.45 first\n", 0) != 0) return fail("first line missing");
  std::size_t at = text.find('\n') + 1;
  int queued = 0;
  for (;; ++queued) {
    const std::string want = "01:02:03.45 line " + std::to_string(queued) + " " + filler + "\n";
    if (text.compare(at, want.size(), want) != 0) break;
    at += want.size();
  }
  const std::string report_end = " log lines dropped: standard output did not keep up.\n";
  const std::string report =
      "01:02:03.45 " + std::to_string(kLines - queued) + report_end + "01:02:03.45 after\n";
  if (queued == 0 || queued == kLines) return fail("nothing queued, or nothing dropped");
  if (text.substr(at) != report) {
    std::fprintf(stderr, "after %d queued lines: %s", queued, text.substr(at, 200).c_str());
    return 1;
  }
  return 0;
}

TEST(LogWriter, HeldOutputNeitherBlocksLoggingNorLosesOrderAndCountsTheDrops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(held_output_run()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesmira
