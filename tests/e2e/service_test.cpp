// The service manager's notifications as the program sends them: READY=1
// once start-up is done, WATCHDOG=1 from the main loop while no driver call
// hangs, STOPPING=1 at a stop.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The service manager's end: a datagram socket at a path.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path)
      : path_(path), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ =
        fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }

  // The next notice within `timeout`.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = kWait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  std::string path_;
  int fd_;
  bool bound_ = false;
};

TEST(Service, ReadyOnceStartedKeepAliveWhileRunningStoppingAtTheStop) {
  SimRun run(kTunedDefaultSky + "pids = 256\n");
  NotifySocket notify(run.dir().file("notify"));
  ASSERT_TRUE(notify.bound());
  ASSERT_TRUE(run.start({{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", "200000"}}));
  EXPECT_EQ(notify.receive(), "READY=1");
  ASSERT_TRUE(run.process().wait_for_line(kLegendLast));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(notify.receive(), "WATCHDOG=1");
  run.process().signal(SIGTERM);
  std::optional<std::string> notice;
  do {
    notice = notify.receive();
  } while (notice == "WATCHDOG=1");
  EXPECT_EQ(notice, "STOPPING=1");
  EXPECT_EQ(run.process().wait_exit(), 0);
}

// A journal line's priority and message: "<3>", "error on listen 801 port".
std::pair<std::string, std::string> journal_line(const std::string& raw) {
  const bool prefixed = raw.size() > 3 && raw[0] == '<' && raw[2] == '>';
  const std::string prefix = prefixed ? raw.substr(0, 3) : "";
  return {prefix, strip_stamp(raw.substr(prefix.size()))};
}

// The port taken: no READY=1 while nothing is served, though start-up is
// done; STATUS= says why, and READY=1 comes once the port is free. The
// retry line is a failure the first time and a warning after, so that the
// journal's failures show it once.
TEST(Service, ReadyOnlyOnceThePortListensAndTheStatusSaysWhyUntilThen) {
  SimRun run(kTunedDefaultSky + "pids = 256\n");
  const std::string port = std::to_string(run.port());
  NotifySocket notify(run.dir().file("notify"));
  ASSERT_TRUE(notify.bound());
  PortHolder holder(run.port());
  ASSERT_TRUE(holder.held());
  // Standard output is the journal's stream, as under systemd: each line has its priority.
  const std::string script =
      "exec 3>&1; JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/3) exec \"$0\"";
  ASSERT_TRUE(run.process().start(
      {"/bin/sh", "-c", script, tesmira_binary()}, run.dir().path(),
      {{"KELVANE_SIM_CONFIG", run.dir().file("sim.conf")}, {"NOTIFY_SOCKET", notify.path()}}));
  const std::string why = "Cannot bind 127.0.0.1:" + port +
                          ": Address already in use; another program serves this port";
  EXPECT_EQ(notify.receive(), "STATUS=" + why);
  // Two retries after start-up is done (the legend).
  const std::string failed = "error on listen " + port + " port";
  bool started = false;
  int retries = 0;
  ASSERT_TRUE(run.process()
                  .wait_for([&](const std::string& raw) {
                    const auto [priority, message] = journal_line(raw);
                    if (message == kLegendLast) started = true;
                    return started && message == failed && ++retries >= 2;
                  })
                  .has_value());
  // No READY=1 came.
  std::vector<std::pair<std::string, std::string>> lines;
  for (const std::string& raw : run.process().raw_lines()) lines.push_back(journal_line(raw));
  EXPECT_EQ(notify.receive(std::chrono::milliseconds(0)), std::nullopt);
  holder.release();
  EXPECT_EQ(notify.receive(), "READY=1\nSTATUS=Listening on 127.0.0.1:" + port);

  std::vector<std::string> server;
  for (const auto& [priority, message] : lines) {
    if (message == failed || message == why) server.push_back(priority + message);
  }
  ASSERT_GE(server.size(), 4U);
  EXPECT_EQ(
      std::vector<std::string>(server.begin(), server.begin() + 4),
      (std::vector<std::string>{"<3>" + failed, "<3>" + why, "<4>" + failed, "<4>" + failed}));
  run.process().signal(SIGTERM);
  EXPECT_EQ(run.process().wait_exit(), 0);
}

// A re-initialisation whose StopDVB never returns: the main loop goes on (the
// status line says so) but stops the keep-alive once the call has been
// outstanding for a watchdog period, so that the service manager steps in.
TEST(Service, KeepAliveStopsWhileADriverCallHangs) {
  SimRun run(kTunedDefaultSky +
                 "pids = 256\nrefresh = 1\nlog_send_info = 0\nmax_buffering_time = 100\n"
                 "kicker_stream_speed = 2000000000\n",
             "hang.StopDVB = 1\n");
  NotifySocket notify(run.dir().file("notify"));
  ASSERT_TRUE(notify.bound());
  ASSERT_TRUE(run.start({{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", "1000000"}}));
  EXPECT_EQ(notify.receive(), "READY=1");
  EXPECT_EQ(notify.receive(), "WATCHDOG=1");
  ASSERT_TRUE(run.process().wait_for_line(kLegendLast));
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  // Three seconds without a keep-alive (six of its periods), while status lines come.
  const auto deadline = Clock::now() + kWait;
  bool silent = false;
  while (!silent && Clock::now() < deadline) {
    const size_t lines = run.process().messages().size();
    silent = !notify.receive(std::chrono::milliseconds(3000)).has_value();
    if (silent) {
      EXPECT_GE(count_starting(run.process().messages(), "in: "), 3);
      EXPECT_GT(run.process().messages().size(), lines) << "the main loop stopped too";
    }
  }
  EXPECT_TRUE(silent) << "the keep-alive went on";
  run.process().signal(SIGTERM);
  EXPECT_EQ(run.process().wait_exit(std::chrono::seconds(25)), kExitStopNotClosed);
}

}  // namespace
}  // namespace tesmira::e2e
