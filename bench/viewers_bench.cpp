// The viewers' server: the sending thread's CPU time per gigabyte delivered,
// with 1 and with 100 viewers on loopback reading as fast as they can. The
// stream goes in as fast as the slowest viewer takes it, so that nobody is
// let go; every viewer's bytes are counted. The ratio of the two figures is
// what scripts/bench prints.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "server/viewer_server.h"
#include "stream_mix.h"

namespace {

constexpr size_t kDeliveryBytes = size_t{64} * 188;
constexpr int32_t kMaxLag = 8388608;
// How far the stream may run ahead of the slowest viewer.
constexpr uint64_t kAhead = kMaxLag / 4;
constexpr uint64_t kBytesPerIteration = 64ULL * 1024 * 1024;

double thread_cpu_s(pthread_t thread) {
  clockid_t clock{};
  timespec t{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void viewers(benchmark::State& state) {
  tesmira::bench::discard_log();
  const auto count = static_cast<int32_t>(state.range(0));
  tesmira::ViewerSettings settings;
  settings.http_port = 1;
  settings.http_max_clients = count;
  settings.http_max_lag = kMaxLag;
  tesmira::ViewerServer server(settings, {});
  // As the program runs it: every packet marked, every viewer reading
  // through its selection.
  static tesmira::ViewerFilterFlags flags;
  server.use_viewer_filters(&flags, nullptr);
  const tesmira::platform::SocketHandle listener = tesmira::platform::tcp_socket();
  if (!server.reserve() ||
      !tesmira::platform::bind_ipv4(listener, tesmira::platform::parse_ipv4("127.0.0.1"), 0) ||
      !tesmira::platform::listen_socket(listener, 128) ||
      !tesmira::platform::set_nonblocking(listener)) {
    state.SkipWithError("no listening socket");
    return;
  }
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  getsockname(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&addr), &length);
  std::thread sender([&] { server.run(listener); });

  std::vector<int> fds;
  for (int32_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
    const char request[] = "GET / HTTP/1.1\r\n\r\n";
    if (::send(fd, request, sizeof request - 1, 0) < 0) break;
    fds.push_back(fd);
  }
  while (server.counts().now < static_cast<uint64_t>(count) &&
         fds.size() == static_cast<size_t>(count)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // One reader for every viewer, as a player would be elsewhere.
  std::vector<std::atomic<uint64_t>> received(fds.size());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    std::vector<char> buffer(1 << 16);
    while (!done.load()) {
      if (::poll(polled.data(), polled.size(), 10) <= 0) continue;
      for (size_t i = 0; i < polled.size(); ++i) {
        if ((polled[i].revents & POLLIN) == 0) continue;
        const ssize_t n = ::recv(polled[i].fd, buffer.data(), buffer.size(), 0);
        if (n > 0) received[i].fetch_add(static_cast<uint64_t>(n));
      }
    }
  });

  const std::vector<uint8_t> stream = tesmira::bench::stream_mix();
  const size_t deliveries = stream.size() / kDeliveryBytes;
  size_t next = 0;
  uint64_t fed = 0;
  const double cpu_start = thread_cpu_s(sender.native_handle());
  const uint64_t sent_start = server.counts().bytes;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const uint64_t until = fed + kBytesPerIteration;
    while (fed < until) {
      uint64_t slowest = UINT64_MAX;
      for (const std::atomic<uint64_t>& r : received) slowest = std::min(slowest, r.load());
      if (fed > slowest + kAhead) {
        std::this_thread::yield();
        continue;
      }
      server.take(stream.data() + next * kDeliveryBytes, static_cast<int32_t>(kDeliveryBytes));
      fed += kDeliveryBytes;
      if (++next == deliveries) next = 0;
    }
  }
  const double cpu = thread_cpu_s(sender.native_handle()) - cpu_start;
  const uint64_t sent = server.counts().bytes - sent_start;
  state.counters["viewers"] = static_cast<double>(server.counts().now);
  state.counters["let_go"] = static_cast<double>(server.counts().let_go_lag);
  state.counters["gb_out"] = static_cast<double>(sent) / 1e9;
  state.counters["cpu_s_per_gb"] = sent > 0 ? cpu / (static_cast<double>(sent) / 1e9) : 0;
  server.stop();
  sender.join();
  done.store(true);
  reader.join();
  for (int fd : fds) ::close(fd);
  tesmira::platform::close_socket(listener);
}

BENCHMARK(viewers)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
