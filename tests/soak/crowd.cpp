#include "crowd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace soak {

namespace {

const std::string kRequest = "GET / HTTP/1.1\r\nHost: soak\r\n\r\n";
// How long a viewer may wait for its head: generous for a loaded machine.
constexpr auto kHeadWait = std::chrono::seconds(20);
// Reads from one viewer in a row before the others have their turn.
constexpr int kReadsInARow = 4;
constexpr size_t kReadBytes = size_t{256} * 1024;
// The failures kept: the first of each run are enough to tell what broke.
constexpr size_t kFailuresKept = 20;

}  // namespace

std::string fetch_document(uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: soak\r\n\r\n";
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    const Clock::time_point deadline = Clock::now() + kHeadWait;
    char buffer[65536];
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  const size_t body = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 200 ", 0) != 0 || body == std::string::npos) return {};
  return answer.substr(body + 4);
}

int64_t metric_sum(const std::string& metrics, const std::string& name) {
  int64_t sum = -1;
  size_t at = 0;
  while (at < metrics.size()) {
    size_t end = metrics.find('\n', at);
    if (end == std::string::npos) end = metrics.size();
    const std::string line = metrics.substr(at, end - at);
    at = end + 1;
    if (line.rfind(name, 0) != 0 || line.size() <= name.size()) continue;
    if (line[name.size()] != ' ' && line[name.size()] != '{') continue;
    const size_t value = line.rfind(' ');
    sum = std::max<int64_t>(sum, 0) + std::atoll(line.c_str() + value + 1);
  }
  return sum;
}

struct ViewerCrowd::Viewer {
  explicit Viewer(const Injection& injection) : check(connection_check(injection)) {}
  ~Viewer() {
    if (fd >= 0) ::close(fd);
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  int fd = -1;
  uint16_t local_port = 0;
  ksim::CounterCheck check;
  std::string head;
  bool headed = false;
  Clock::time_point opened;
  Clock::time_point leaves;  // its planned end, once it has its head
  std::chrono::milliseconds life{0};
};

ViewerCrowd::ViewerCrowd(const Injection& injection, uint16_t port, int size,
                         std::chrono::milliseconds shortest, std::chrono::milliseconds longest,
                         unsigned seed)
    : injection_(injection),
      port_(port),
      size_(size),
      random_(seed),
      life_ms_(shortest.count(), longest.count()) {}

ViewerCrowd::~ViewerCrowd() { stop(); }

void ViewerCrowd::start() {
  thread_ = std::thread([this] { run(); });
}

void ViewerCrowd::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void ViewerCrowd::fail(const std::string& what) {
  if (failures_.size() < kFailuresKept) failures_.push_back(what);
}

std::unique_ptr<ViewerCrowd::Viewer> ViewerCrowd::open() {
  auto v = std::make_unique<Viewer>(injection_);
  ++totals_.opened;
  v->opened = Clock::now();
  v->life = std::chrono::milliseconds(life_ms_(random_));
  v->leaves = v->opened + kHeadWait;
  v->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  if (v->fd < 0 || ::connect(v->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(v->fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(kRequest.size()) ||
      ::fcntl(v->fd, F_SETFL, ::fcntl(v->fd, F_GETFL) | O_NONBLOCK) != 0) {
    fail("viewer " + std::to_string(totals_.opened) + ": cannot connect and ask (" +
         std::strerror(errno) + ")");
    return nullptr;
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(v->fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    v->local_port = ntohs(local.sin_port);
  }
  return v;
}

bool ViewerCrowd::read(Viewer& v) {
  static thread_local uint8_t buffer[kReadBytes];
  for (int i = 0; i < kReadsInARow; ++i) {
    const ssize_t n = ::recv(v.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    size_t at = 0;
    if (!v.headed) {
      at = std::min(static_cast<size_t>(n), kViewerHead.size() - v.head.size());
      v.head.append(reinterpret_cast<const char*>(buffer), at);
      if (v.head.size() == kViewerHead.size()) {
        if (v.head != kViewerHead) {
          fail("viewer on port " + std::to_string(v.local_port) + ": the head \"" + v.head + "\"");
          return false;
        }
        v.headed = true;
        ++totals_.headed;
        v.leaves = Clock::now() + v.life;
      }
    }
    v.check.feed(buffer + at, static_cast<size_t>(n) - at);
  }
  return true;
}

void ViewerCrowd::finish(Viewer& v, End end) {
  switch (end) {
    case End::stayed:
      ++totals_.stayed;
      break;
    case End::cut_short:
      ++totals_.cut_short;
      cut_ports_.push_back(v.local_port);
      break;
    case End::at_the_end:
      ++totals_.at_the_end;
      break;
  }
  const ksim::CounterCheck& c = v.check;
  totals_.bytes += c.bytes();
  totals_.packets += c.packets();
  totals_.lost += c.lost_as_injected();
  totals_.duplicates += c.duplicates();
  totals_.restarts += c.restarts();
  const std::string which = "viewer on port " + std::to_string(v.local_port);
  if (!c.fault().empty()) fail(which + ": " + c.fault());
  if (c.gaps() > 0) {
    fail(which + ": " + std::to_string(c.gap_packets()) + " packets missing in " +
         std::to_string(c.gaps()) + " gaps");
  }
  if (!v.headed && end != End::at_the_end) fail(which + ": no whole head within 20 s");
  ::close(v.fd);
  v.fd = -1;
}

void ViewerCrowd::run() {
  std::vector<std::unique_ptr<Viewer>> viewers;
  std::vector<pollfd> polled;
  while (!stopping_) {
    // Once something failed, one new viewer a round: a program that refuses
    // them is not asked again and again at full speed.
    for (int opened = 0; static_cast<int>(viewers.size()) < size_ && !stopping_ &&
                         (failures_.empty() || opened == 0);
         ++opened) {
      std::unique_ptr<Viewer> v = open();
      if (!v) break;
      viewers.push_back(std::move(v));
    }
    Clock::time_point next = Clock::now() + std::chrono::milliseconds(100);
    polled.clear();
    for (const std::unique_ptr<Viewer>& v : viewers) {
      polled.push_back({v->fd, POLLIN, 0});
      next = std::min(next, v->leaves);
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<int64_t>(wait, 0))) < 0 &&
        errno != EINTR) {
      fail(std::string("poll: ") + std::strerror(errno));
      break;
    }
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < viewers.size(); ++i) {
      Viewer& v = *viewers[i];
      if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read(v)) {
        // The program ended it: cut short, unless its time was up anyway.
        finish(v, v.headed && now >= v.leaves ? End::stayed : End::cut_short);
      } else if (now >= v.leaves) {
        finish(v, v.headed ? End::stayed : End::cut_short);
      }
    }
    std::erase_if(viewers, [](const std::unique_ptr<Viewer>& v) { return v->fd < 0; });
  }
  for (const std::unique_ptr<Viewer>& v : viewers) finish(*v, End::at_the_end);
}

}  // namespace soak
