// Helpers for the streaming server's end-to-end tests: the generator's
// counter packets, a port held by someone else, and the time between two log
// lines.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "sim/src/counter_check.h"
#include "sim_run.h"

namespace tesmira::e2e {

inline constexpr size_t kPacketBytes = 188;

// Follows the generator's counter packets (PID 256) across reads, with the
// simulated receiver's own checker.
class CounterStream {
 public:
  // Checks the next bytes of the stream; "" when they continue it, else what
  // is wrong. Bytes may end in the middle of a packet.
  std::string feed(const std::string& bytes) {
    check_.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return check_.fault();
  }
  uint64_t packets() const { return check_.packets(); }
  std::optional<uint64_t> first() const { return check_.first(); }

 private:
  ksim::CounterCheck check_;
};

// Holds 127.0.0.1:port as a listening socket until released.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Alongside the run's reservation of the same port, which sets it too.
    int on = 1;
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Hundredths of a second since midnight of a raw log line, or -1.
inline int64_t stamp_hundredths(const std::string& raw) {
  if (raw.size() < 12 || strip_stamp(raw) == raw) return -1;
  auto two = [&](size_t i) { return (raw[i] - '0') * 10 + (raw[i + 1] - '0'); };
  return ((two(0) * 60 + two(3)) * 60 + two(6)) * 100 + two(9);
}

// Hundredths of a second since midnight now, on the clock of the log's stamps.
inline int64_t now_hundredths() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return ((int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + local.tm_sec) * 100 +
         now.tv_nsec / 10000000;
}

// Milliseconds from the first line whose message is `from` to the first later
// line whose message starts with `to`; nullopt when either is missing.
inline std::optional<int64_t> ms_between(const std::vector<std::string>& raw,
                                         const std::string& from, const std::string& to) {
  int64_t start = -1;
  for (const std::string& line : raw) {
    const std::string m = strip_stamp(line);
    if (start < 0) {
      if (m == from) start = stamp_hundredths(line);
    } else if (m.rfind(to, 0) == 0) {
      int64_t end = stamp_hundredths(line);
      if (end < start) end += 24 * 3600 * 100;  // past midnight
      return (end - start) * 10;
    }
  }
  return std::nullopt;
}

// Waits until `n` messages start with `prefix`, reading and dropping what
// reaches `client` meanwhile, so the server never waits on a full socket.
inline bool wait_count_reading(Process& process, TcpClient& client, const std::string& prefix,
                               int n) {
  return poll_until([&] { return count_starting(process.messages(), prefix) >= n; },
                    [&] { client.read_for(std::chrono::milliseconds(20)); });
}

// Reads the response header; false when it differs.
inline bool read_header(TcpClient& client) {
  return client.read_exactly(kHeader.size()) == kHeader;
}

// Connects `client` to the program's stream and reads the response header.
inline bool connect_to_stream(TcpClient& client, uint16_t port) {
  return client.connect(port) && read_header(client);
}

}  // namespace tesmira::e2e
