// Helpers for tests that run the real binary: a temporary working
// directory, a child process whose output is collected line by line, and
// TCP clients on 127.0.0.1. Free of the test framework, so that the soak
// uses them too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tesmira::e2e {

using namespace std::chrono_literals;

// Deadline for anything a test waits on; generous for a loaded 2-core machine.
inline constexpr std::chrono::milliseconds kWait = 20s;

// The banner the program logs at every start.
inline const std::string kBanner = "tesmira " TESMIRA_VERSION;
// What the program sends every client before the stream.
inline const std::string kHeader =
    "HTTP/1.0 200 OK\nServer: tesmira. v" TESMIRA_VERSION "\nContent-Type: binary\n\n";

// Build outputs, set by the build system.
std::string tesmira_binary();
// The simulated receiver; `variant` is "" (full), "noopt", "nosetfilter",
// "nostatistic" or "signalex".
std::string sim_driver(const std::string& variant = "");

// A fresh directory under the system's temporary folder, removed with all
// its contents on destruction. Its path is empty when none could be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string read(const std::string& name) const;  // "" when missing

 private:
  std::string path_;
};

// The whole of the file at `path`; "" when it cannot be read.
std::string read_whole_file(const std::string& path);

// An example's settings without the lines that name its machine's driver and address
// (kelvane, listen_ip, listen_port), so that a run can supply its own.
std::string without_machine_lines(const std::string& ini);

// The file line for line, but each output's (output1 to output16) address is
// 127.0.0.1, its port and fields kept: a test outside a network namespace of
// its own sends nothing past this machine.
std::string outputs_on_loopback(const std::string& ini);

// The message text of a log line: everything after "HH:MM:SS.hh ".
// Lines that do not start with a time stamp are returned whole.
std::string strip_stamp(const std::string& line);

// Looks at `done` until it holds or the deadline passes, running `between`
// (or a short pause) between two looks.
bool poll_until(const std::function<bool()>& done, const std::function<void()>& between = {},
                std::chrono::milliseconds timeout = kWait);

// A child process with standard output and error collected as lines.
// Destruction kills it (SIGKILL) if it still runs and reaps it; so does the
// end of the thread that started it, should the test program die first.
class Process {
 public:
  using Clock = std::chrono::steady_clock;

  // The smallest pipe the system allows: a few log lines fill it.
  static constexpr int kOnePage = 4096;

  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0] with `argv` in `cwd`, with `env` added to this process's
  // environment. False when it cannot be started.
  bool start(const std::vector<std::string>& argv, const std::string& cwd,
             const std::map<std::string, std::string>& env = {});
  // Lines end in "\r\n", as a Windows console program writes them: the "\r"
  // is dropped. Called before start().
  void expect_crlf() { crlf_ = true; }
  // Standard error goes to the file at `path` instead of among the lines.
  // Called before start().
  void stderr_to(const std::string& path) { stderr_path_ = path; }
  // Standard output comes through a pipe of kOnePage bytes from the start, so
  // that it fills soon whenever the output is paused. Called before start().
  void one_page_pipe() { one_page_pipe_ = true; }

  // Waits until some collected line (time stamp stripped) satisfies `match`,
  // or the process has ended and no such line came. Returns the line.
  std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& match,
                                      std::chrono::milliseconds timeout = kWait);
  // The same from line `from` on; returns the line's index.
  std::optional<size_t> wait_for_from(size_t from,
                                      const std::function<bool(const std::string&)>& match,
                                      std::chrono::milliseconds timeout = kWait);
  // Shorthand: a line whose message equals `text` exactly.
  bool wait_for_line(const std::string& text, std::chrono::milliseconds timeout = kWait);
  // Shorthand: a line whose message contains `text`.
  bool wait_for_substr(const std::string& text, std::chrono::milliseconds timeout = kWait);

  // Lines so far, raw (with time stamps) or as messages.
  std::vector<std::string> raw_lines() const;
  std::vector<std::string> messages() const;
  size_t line_count() const;
  // How many messages equal `text`.
  int count(const std::string& text) const;

  // A message with the time its line was read.
  struct Received {
    Clock::time_point at;
    std::string message;
  };
  // The messages from line `from` on.
  std::vector<Received> received(size_t from = 0) const;

  // The output as a reader that stops reading sees it: until resume_output
  // (or the end of the process) nothing more is read, and the pipe, shrunk
  // to its smallest size, soon fills.
  void pause_output();
  void resume_output();
  // The output as `| head -n` sees it: after `n` lines the pipe's reading
  // end is closed. Called before start().
  void close_output_after(size_t n) { close_after_ = n; }

  void signal(int sig);
  // The exit code (0..255), 128+signal when killed, or nullopt on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kWait);
  // False once it has ended, a crash included.
  bool running();
  pid_t pid() const { return pid_; }
  // Its resident memory in KiB, or -1.
  int64_t rss_kib() const;

 private:
  void reader(int fd);
  // Takes the exit code once the process has ended; waits for that if `block`.
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<Clock::time_point> received_;  // when each line was read
  bool eof_ = false;
  bool paused_ = false;
  int read_fd_ = -1;
  size_t close_after_ = 0;  // 0: read to the end
  bool crlf_ = false;
  std::string stderr_path_;  // empty: among the lines
  bool one_page_pipe_ = false;
};

// A port on 127.0.0.1 that was free a moment ago.
uint16_t free_tcp_port();

// A port on 127.0.0.1 held for as long as this lives, so that tests running
// in parallel are never handed the same one. The holding socket sets
// SO_REUSEADDR and never listens: the program under test, which sets it too,
// still binds and listens there, and connections reach only the program.
class PortReservation {
 public:
  PortReservation();
  ~PortReservation();
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;

  uint16_t port() const { return port_; }  // 0 when none could be had

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A blocking TCP client for 127.0.0.1.
class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Retries until connected or the timeout passes.
  bool connect(uint16_t port, std::chrono::milliseconds timeout = kWait);
  // The receive buffer the next connect() asks for, in bytes (0: the system's).
  void set_receive_buffer(int bytes) { receive_buffer_ = bytes; }
  // The address the next connect() comes from (any of 127.0.0.0/8; "": the
  // system's choice).
  void set_source(const std::string& dotted) { source_ = dotted; }
  bool send(const std::string& data);
  // Reads until `n` bytes have arrived, the peer closes, or the timeout.
  std::string read_exactly(size_t n, std::chrono::milliseconds timeout = kWait);
  // Reads whatever arrives within `timeout` (returns early on close).
  std::string read_for(std::chrono::milliseconds timeout);
  // Shuts down the sending side only: the peer sees an end of stream, and
  // the connection goes on carrying what the peer sends.
  void shutdown_send();
  // Reads and drops what arrives until the connection ends: 0 when it ended
  // in order, the error (such as ECONNRESET) when it ended otherwise, nullopt
  // when it had not ended by the timeout. `bytes` gets the count read.
  std::optional<int> read_to_end(size_t& bytes, std::chrono::milliseconds timeout = kWait);
  // The port of this end of the connection, as the server sees it; 0 when
  // not connected.
  uint16_t local_port() const;
  // Closes with a reset (linger 0) instead of an orderly close.
  void reset();
  void close();

 private:
  int fd_ = -1;
  int receive_buffer_ = 0;
  std::string source_;
};

}  // namespace tesmira::e2e
