// The program under test as a child process: its standard output comes
// through a pipe of one page that the soak can stop draining, its standard
// error goes to a file. Destruction kills and reaps it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace soak {

using Clock = std::chrono::steady_clock;

// The program's standard output: the smallest pipe the system allows, so a
// few log lines fill it.
inline constexpr int kPipeBytes = 4096;

// One line of the program's log as received.
struct LogLine {
  Clock::time_point received;
  std::string message;  // time stamp stripped
};

class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts `program` in `cwd` with `env` added; stderr goes to `stderr_path`.
  bool start(const std::string& program, const std::string& cwd,
             const std::map<std::string, std::string>& env, const std::string& stderr_path);

  // Stops or resumes reading the program's standard output.
  void set_draining(bool draining);

  // Lines so far, from index `from` on.
  std::vector<LogLine> lines(size_t from = 0) const;
  size_t line_count() const;
  // Waits until a line from index `from` on starts with `prefix`; its index.
  std::optional<size_t> wait_for_prefix(const std::string& prefix, size_t from,
                                        std::chrono::milliseconds timeout);

  bool running();
  void signal(int sig);
  // The exit code, 128 + signal, or nullopt on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }
  // Resident set size in KiB from /proc, or -1.
  int64_t rss_kib() const;

 private:
  void reader(int fd);
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::thread reader_;
  std::atomic<bool> draining_{true};
  std::atomic<bool> stop_reader_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LogLine> lines_;
};

}  // namespace soak
