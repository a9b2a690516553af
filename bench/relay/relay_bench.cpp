// Measures a relay of the simulated receiver's counter stream from the
// client's side: starts the relay (tesmira, or socat as the yardstick),
// connects to it on 127.0.0.1, reads and checks every byte, and reports the
// throughput, the relay's CPU time per byte and its resident memory.
//
//   relay_bench stream FILE BYTES
//       writes the first BYTES of the counter stream (PID 256) to FILE
//   relay_bench relay [options] -- COMMAND ARGS...
//       --port P        the relay's TCP port on 127.0.0.1
//       --bytes N       stream bytes to read and time
//       --http          the stream follows tesmira's response header
//       --drops D       whole deliveries of D packets may be missing (a relay
//                       that drops what does not fit into its buffer); they
//                       are counted
//       --feed R:B      COMMAND reads the counter stream from its standard
//                       input, written at R bytes/s in writes of B bytes
//   relay_bench viewers [options] -- COMMAND ARGS...
//       --port P        the relay's viewers' (HTTP) port on 127.0.0.1
//       --count N       viewers, each asking for / with GET
//       --bytes N       stream bytes each viewer reads and checks
//       --credit FILE   the relay's stream is the simulated receiver's
//                       unpaced one, limited by FILE (its credit_file): the
//                       stream may run --ahead bytes ahead of the slowest
//                       viewer, so that nobody falls behind
//       --ahead A       (default 4194304)
//       the viewers' aggregate throughput, the relay's CPU time per GB
//       delivered and its resident memory
//   relay_bench listen --port P -- COMMAND ARGS...
//       milliseconds from starting COMMAND until P accepts a connection
//   relay_bench output --port P --udp U --bytes N --rate R -- COMMAND ARGS...
//       tesmira with an RTP output to 127.0.0.1:U beside its classic client
//       on P: reads the client's stream and times N bytes of the output's
//       datagrams, paced at R bytes/s: the gaps between datagrams, the worst
//       second's rate against R, and the CPU time per byte of the outputs'
//       thread against that of the classic relay's (net_in)
//
// One line of key=value pairs on standard output; exit code 0 when the run
// was good (every byte as generated), 1 otherwise.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "intake/ts_packet.h"
#include "server/net_in.h"
#include "sim/src/counter_check.h"
#include "sim/src/source.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPacket = tesmira::kPacketBytes;
constexpr int kCounterPid = 256;
// One read of the client.
constexpr size_t kReadBytes = 4 << 20;
// What the program sends before the stream.
constexpr const char (&kHeader)[sizeof tesmira::kResponseHeader] = tesmira::kResponseHeader;
// How long the relay may take to start listening.
constexpr auto kConnectWait = std::chrono::seconds(20);
// How often the resident memory is looked at.
constexpr auto kRssPeriod = std::chrono::milliseconds(50);
// Threads reading the viewers' connections, at most.
constexpr size_t kViewerThreads = 8;
// One read of a viewer.
constexpr size_t kViewerReadBytes = 1 << 20;
// The largest response head a viewer accepts.
constexpr size_t kViewerHeadBytes = 8192;
// How often the credit of an unpaced stream is renewed.
constexpr auto kCreditPeriod = std::chrono::microseconds(100);

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The checker of the counter stream, from whatever counter the first packet
// carries. delivery_packets: the packets of one delivery, which may be missing
// as a whole (a relay that drops what it cannot hold); 0: nothing may be missing.
ksim::CounterCheck stream_check(uint64_t delivery_packets) {
  using Gaps = ksim::CounterCheck::Gaps;
  return ksim::CounterCheck({kCounterPid,
                             delivery_packets > 0 ? Gaps::whole_deliveries : Gaps::fault,
                             delivery_packets,
                             false,
                             {}});
}

// CPU time so far of every thread of `pid`, or of those named `name`, in
// seconds.
double cpu_seconds(pid_t pid, const std::string& name = "") {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (tasks == nullptr) return 0;
  double total = 0;
  while (const dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    if (!name.empty()) {
      std::ifstream comm(dir + "/" + e->d_name + "/comm");
      std::string thread;
      if (!std::getline(comm, thread) || thread != name) continue;
    }
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  closedir(tasks);
  return total;
}

// Resident memory of `pid` in KiB: now (VmRSS), or its peak (VmHWM).
long rss_kib(pid_t pid, const char* which = "VmRSS:") {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == which) {
      long kib = 0;
      in >> kib;
      return kib;
    }
    std::getline(in, key);
  }
  return 0;
}

pid_t spawn(char** argv, int stdin_fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (stdin_fd >= 0) dup2(stdin_fd, 0);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  dup2(null, 2);
  execvp(argv[0], argv);
  _exit(127);
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// Connects to 127.0.0.1:port, trying again until `deadline`; -1 if never.
int connect_until(int port, Clock::time_point deadline, std::chrono::microseconds pause) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (Clock::now() < deadline) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    std::this_thread::sleep_for(pause);
  }
  return -1;
}

bool read_exact(int s, char* out, size_t size) {
  while (size > 0) {
    const ssize_t n = recv(s, out, size, 0);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the counter stream to `fd` at `rate` bytes/s in writes of `block`
// bytes until `stop` is set or the reader is gone.
void feed(int fd, double rate, size_t block, const std::atomic<bool>& stop) {
  std::vector<uint8_t> bytes(block);
  uint64_t k = 0;
  std::vector<uint8_t> stream;
  const auto start = Clock::now();
  uint64_t written = 0;
  while (!stop.load()) {
    while (stream.size() < block) {
      uint8_t p[kPacket];
      ksim::make_counter_packet(kCounterPid, k++, p);
      stream.insert(stream.end(), p, p + kPacket);
    }
    std::memcpy(bytes.data(), stream.data(), block);
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(block));
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(written) / rate)));
    size_t done = 0;
    while (done < block) {
      const ssize_t n = write(fd, bytes.data() + done, block - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    written += block;
  }
}

int write_stream(const char* path, long long bytes) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return 1;
  uint8_t p[kPacket];
  for (uint64_t k = 0; static_cast<long long>(k) * kPacket < bytes; ++k) {
    ksim::make_counter_packet(kCounterPid, k, p);
    std::fwrite(p, 1, kPacket, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

struct Options {
  int port = 0;
  int udp = 0;
  double rate = 0;
  long long bytes = 0;
  int count = 0;
  std::string credit;
  long long ahead = 4194304;
  bool http = false;
  uint64_t drops = 0;
  double feed_rate = 0;
  size_t feed_block = 0;
  char** command = nullptr;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      o.command = argv + i + 1;
      return i + 1 < argc;
    }
    if (a == "--http") {
      o.http = true;
    } else if (a == "--port" && i + 1 < argc) {
      o.port = std::atoi(argv[++i]);
    } else if (a == "--udp" && i + 1 < argc) {
      o.udp = std::atoi(argv[++i]);
    } else if (a == "--rate" && i + 1 < argc) {
      o.rate = std::atof(argv[++i]);
    } else if (a == "--drops" && i + 1 < argc) {
      o.drops = static_cast<uint64_t>(std::atoll(argv[++i]));
    } else if (a == "--count" && i + 1 < argc) {
      o.count = std::atoi(argv[++i]);
    } else if (a == "--credit" && i + 1 < argc) {
      o.credit = argv[++i];
    } else if (a == "--ahead" && i + 1 < argc) {
      o.ahead = std::atoll(argv[++i]);
    } else if (a == "--bytes" && i + 1 < argc) {
      o.bytes = std::atoll(argv[++i]);
    } else if (a == "--feed" && i + 1 < argc) {
      const std::string f = argv[++i];
      const size_t colon = f.find(':');
      if (colon == std::string::npos) return false;
      o.feed_rate = std::atof(f.substr(0, colon).c_str());
      o.feed_block = static_cast<size_t>(std::atol(f.substr(colon + 1).c_str()));
    } else {
      return false;
    }
  }
  return false;
}

int relay(const Options& o) {
  int pipe_fds[2] = {-1, -1};
  if (o.feed_rate > 0 && pipe(pipe_fds) != 0) return 1;
  const pid_t pid = spawn(o.command, pipe_fds[0]);
  if (pipe_fds[0] >= 0) close(pipe_fds[0]);
  std::atomic<bool> stop_feed{false};
  std::thread feeder;
  bool good = false;
  const int s = connect_until(o.port, Clock::now() + kConnectWait, std::chrono::milliseconds(1));
  double mb_per_s = 0;
  double cpu_per_gb = 0;
  long rss_first_half = 0;
  long rss_second_half = 0;
  long hwm = 0;
  long long got_total = 0;
  uint64_t missing = 0;
  if (s >= 0) {
    if (o.feed_rate > 0) {
      feeder = std::thread(feed, pipe_fds[1], o.feed_rate, o.feed_block, std::cref(stop_feed));
    }
    good = true;
    if (o.http) {
      char header[sizeof kHeader - 1];
      good =
          read_exact(s, header, sizeof header) && std::memcmp(header, kHeader, sizeof header) == 0;
    }
    ksim::CounterCheck check = stream_check(o.drops);
    std::vector<uint8_t> buffer(kReadBytes);
    long long got = 0;
    long long counted = 0;
    Clock::time_point t0;
    double cpu0 = 0;
    auto next_rss = Clock::now();
    std::vector<long> rss;
    while (good && got < o.bytes) {
      const ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        good = false;
        break;
      }
      if (got == 0) {
        // The window starts with the first bytes; they are not counted.
        t0 = Clock::now();
        cpu0 = cpu_seconds(pid);
      } else {
        counted += n;
      }
      got += n;
      good = check.feed(buffer.data(), static_cast<size_t>(n));
      if (Clock::now() >= next_rss) {
        rss.push_back(rss_kib(pid));
        next_rss += kRssPeriod;
      }
    }
    got_total = got;
    missing = check.missing();
    const double wall = seconds_since(t0);
    const double cpu = cpu_seconds(pid) - cpu0;
    rss.push_back(rss_kib(pid));
    hwm = rss_kib(pid, "VmHWM:");
    const auto half = rss.begin() + static_cast<std::ptrdiff_t>(rss.size() / 2);
    rss_first_half = half == rss.begin() ? rss.front() : *std::max_element(rss.begin(), half);
    rss_second_half = *std::max_element(half, rss.end());
    if (counted > 0 && wall > 0) {
      mb_per_s = static_cast<double>(counted) / wall / 1e6;
      cpu_per_gb = cpu / (static_cast<double>(counted) / 1e9);
    }
    close(s);
  }
  stop_feed.store(true);
  stop(pid);
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (feeder.joinable()) feeder.join();
  std::printf(
      "good=%d mb_per_s=%.1f cpu_s_per_gb=%.3f rss_first_half_kib=%ld rss_kib=%ld hwm_kib=%ld "
      "read=%lld missing_packets=%llu\n",
      good ? 1 : 0, mb_per_s, cpu_per_gb, rss_first_half, rss_second_half, hwm, got_total,
      static_cast<unsigned long long>(missing));
  return good ? 0 : 1;
}

int output(const Options& o) {
  const int u = socket(AF_INET, SOCK_DGRAM, 0);
  int room = 8 << 20;
  setsockopt(u, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  timeval wait{5, 0};
  setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(o.udp));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
  const pid_t pid = spawn(o.command, -1);
  const int s = connect_until(o.port, Clock::now() + kConnectWait, std::chrono::milliseconds(1));
  std::atomic<bool> done{false};
  // The classic client reads along, as fast as it comes.
  std::thread client([s, &done] {
    std::vector<char> buffer(kReadBytes);
    while (!done.load() && s >= 0 && recv(s, buffer.data(), buffer.size(), 0) > 0) {
    }
  });
  bool good = s >= 0;
  std::vector<double> at;  // arrival times, s from the first datagram
  std::vector<size_t> payload;
  uint64_t breaks = 0;
  uint16_t last = 0;
  long long got = 0;
  double out0 = 0;
  double relay0 = 0;
  Clock::time_point t0;
  // Datagrams the sender handed over together may come as one read, cut
  // where the cmsg says: on loopback the receiving socket's work is done on
  // the sending thread, which a receiver on another host never costs it.
  int one = 1;
  setsockopt(u, SOL_UDP, UDP_GRO, &one, sizeof one);
  std::vector<char> buffer(size_t{1} << 16);
  while (good && got < o.bytes) {
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t read = recvmsg(u, &message, 0);
    if (read <= 0) {
      good = false;
      break;
    }
    ssize_t each = read;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(c), sizeof size);
        if (size > 0) each = size;
      }
    }
    for (ssize_t off = 0; good && off < read && got < o.bytes; off += each) {
      const char* d = buffer.data() + off;
      const ssize_t n = std::min(each, read - off);
      if (n < 12 + kPacket || static_cast<uint8_t>(d[0]) != 0x80 || (d[1] & 0x7F) != 33) {
        good = false;
        break;
      }
      const auto seq =
          static_cast<uint16_t>(static_cast<uint8_t>(d[2]) << 8 | static_cast<uint8_t>(d[3]));
      if (at.empty()) {
        t0 = Clock::now();
        out0 = cpu_seconds(pid, "outputs");
        relay0 = cpu_seconds(pid, "net_in");
      } else {
        if (seq != static_cast<uint16_t>(last + 1)) ++breaks;
        got += n - 12;
      }
      last = seq;
      at.push_back(seconds_since(t0));
      payload.push_back(static_cast<size_t>(n - 12));
    }
  }
  const double out_cpu = cpu_seconds(pid, "outputs") - out0;
  const double relay_cpu = cpu_seconds(pid, "net_in") - relay0;
  done.store(true);
  stop(pid);
  if (s >= 0) close(s);
  client.join();
  close(u);
  std::vector<double> gaps;
  for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  const double p99 = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
  // Whole seconds from the first datagram; the last, cut short, is left out.
  std::vector<double> per_second;
  for (size_t i = 0; i < at.size(); ++i) {
    const auto second = static_cast<size_t>(at[i]);
    if (per_second.size() <= second) per_second.resize(second + 1, 0);
    per_second[second] += static_cast<double>(payload[i]);
  }
  double worst = 0;
  for (size_t i = 0; i + 1 < per_second.size(); ++i) {
    worst = std::max(worst, std::abs(per_second[i] - o.rate) / o.rate * 100);
  }
  size_t full = 0;
  for (size_t p : payload) full += p == size_t{7} * kPacket ? 1 : 0;
  const double gb = static_cast<double>(got) / 1e9;
  std::printf(
      "good=%d datagrams=%zu full=%zu sequence_breaks=%llu gap_p99_ms=%.3f gap_max_ms=%.3f "
      "worst_second_pct=%.2f output_cpu_s_per_gb=%.3f relay_cpu_s_per_gb=%.3f\n",
      good && breaks == 0 ? 1 : 0, at.size(), full, static_cast<unsigned long long>(breaks),
      p99 * 1000, gaps.empty() ? 0 : gaps.back() * 1000, worst, gb > 0 ? out_cpu / gb : 0,
      gb > 0 ? relay_cpu / gb : 0);
  return good && breaks == 0 ? 0 : 1;
}

// Sets the count of stream bytes the simulated receiver may hand over in
// all; the file is replaced whole, so that it is never read half written.
bool grant(const std::string& file, long long bytes) {
  const std::string part = file + ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << bytes << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(part.c_str(), file.c_str()) == 0;
}

// A viewer: asks for the stream, reads the response head, then checks every
// byte of the stream.
struct Viewer {
  int s = -1;
  ksim::CounterCheck check = stream_check(0);
  std::atomic<long long> got{0};
  std::atomic<bool> good{true};
};

bool open_viewer(int port, Clock::time_point deadline, Viewer& v) {
  v.s = connect_until(port, deadline, std::chrono::milliseconds(1));
  if (v.s < 0) return false;
  const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(v.s, request, sizeof request - 1, MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof request - 1)) {
    return false;
  }
  // The head byte by byte, so that no byte of the stream is taken with it.
  std::string head;
  while (head.size() < kViewerHeadBytes && head.find("\r\n\r\n") == std::string::npos) {
    char c = 0;
    if (recv(v.s, &c, 1, 0) != 1) return false;
    head += c;
  }
  return head.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && head.find("\r\n\r\n") != std::string::npos;
}

// Reads and checks `viewers` until `done` is set; a viewer that ends or
// breaks before `bytes` is marked bad.
void read_viewers(std::vector<Viewer*> viewers, long long bytes, const std::atomic<bool>& done) {
  std::vector<pollfd> polled;
  polled.reserve(viewers.size());
  for (const Viewer* v : viewers) polled.push_back({v->s, POLLIN, 0});
  std::vector<uint8_t> buffer(kViewerReadBytes);
  while (!done.load()) {
    if (poll(polled.data(), polled.size(), 10) <= 0) continue;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Viewer& v = *viewers[i];
      const ssize_t n = recv(v.s, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        if (v.got.load() < bytes) v.good = false;
        polled[i].fd = -1;
        continue;
      }
      if (v.good.load() && !v.check.feed(buffer.data(), static_cast<size_t>(n))) v.good = false;
      v.got.fetch_add(n);
    }
  }
}

int viewers(const Options& o) {
  // Nothing flows until every viewer is there.
  if (!o.credit.empty() && !grant(o.credit, 0)) return 1;
  const pid_t pid = spawn(o.command, -1);
  const auto deadline = Clock::now() + kConnectWait;
  std::vector<std::unique_ptr<Viewer>> vs;
  bool good = true;
  for (int i = 0; i < o.count && good; ++i) {
    vs.push_back(std::make_unique<Viewer>());
    good = open_viewer(o.port, deadline, *vs.back());
  }
  double mb_per_s = 0;
  double cpu_per_gb = 0;
  long rss_max = 0;
  long hwm = 0;
  long long total = 0;
  if (good) {
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    const size_t threads = std::min(kViewerThreads, vs.size());
    for (size_t t = 0; t < threads; ++t) {
      std::vector<Viewer*> mine;
      for (size_t i = t; i < vs.size(); i += threads) mine.push_back(vs[i].get());
      readers.emplace_back(read_viewers, mine, o.bytes, std::cref(done));
    }
    const auto t0 = Clock::now();
    const double cpu0 = cpu_seconds(pid);
    auto next_rss = t0;
    long long granted = 0;
    for (;;) {
      long long slowest = o.bytes;
      long long sum = 0;
      bool broken = false;
      for (const auto& v : vs) {
        slowest = std::min(slowest, v->got.load());
        sum += v->got.load();
        broken = broken || !v->good.load();
      }
      total = sum;
      if (broken || slowest >= o.bytes || Clock::now() > t0 + kConnectWait * 10) break;
      if (!o.credit.empty() && slowest + o.ahead > granted) {
        granted = slowest + o.ahead;
        if (!grant(o.credit, granted)) break;
      }
      if (Clock::now() >= next_rss) {
        rss_max = std::max(rss_max, rss_kib(pid));
        next_rss += kRssPeriod;
      }
      std::this_thread::sleep_for(o.credit.empty() ? kRssPeriod / 5 : kCreditPeriod);
    }
    const double wall = seconds_since(t0);
    const double cpu = cpu_seconds(pid) - cpu0;
    rss_max = std::max(rss_max, rss_kib(pid));
    hwm = rss_kib(pid, "VmHWM:");
    done.store(true);
    for (std::thread& r : readers) r.join();
    for (const auto& v : vs) good = good && v->good.load() && v->got.load() >= o.bytes;
    if (total > 0 && wall > 0) {
      mb_per_s = static_cast<double>(total) / wall / 1e6;
      cpu_per_gb = cpu / (static_cast<double>(total) / 1e9);
    }
  }
  for (const auto& v : vs) {
    if (v->s >= 0) close(v->s);
  }
  stop(pid);
  std::printf(
      "good=%d viewers=%zu mb_per_s=%.1f cpu_s_per_gb=%.3f rss_kib=%ld hwm_kib=%ld read=%lld\n",
      good ? 1 : 0, vs.size(), mb_per_s, cpu_per_gb, rss_max, hwm, total);
  return good ? 0 : 1;
}

int listen_time(const Options& o) {
  const auto start = Clock::now();
  const pid_t pid = spawn(o.command, -1);
  const int s = connect_until(o.port, start + kConnectWait, std::chrono::microseconds(50));
  const double ms = seconds_since(start) * 1000;
  if (s >= 0) close(s);
  stop(pid);
  std::printf("good=%d listen_ms=%.3f\n", s >= 0 ? 1 : 0, ms);
  return s >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stream" && argc == 4) return write_stream(argv[2], std::atoll(argv[3]));
  Options o;
  if ((mode == "relay" || mode == "listen" || mode == "viewers" || mode == "output") &&
      parse(argc, argv, o) && o.port > 0) {
    if (mode == "listen") return listen_time(o);
    if (mode == "viewers") return o.count > 0 && o.bytes > 0 ? viewers(o) : 2;
    if (mode == "output") return o.udp > 0 && o.bytes > 0 && o.rate > 0 ? output(o) : 2;
    if (o.bytes > 0) return relay(o);
  }
  std::fprintf(stderr, "usage: see the head of bench/relay/relay_bench.cpp\n");
  return 2;
}
