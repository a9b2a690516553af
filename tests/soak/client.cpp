#include "client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace soak {

StreamClient::~StreamClient() { close(); }

bool StreamClient::connect(uint16_t port, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (receive_buffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool StreamClient::read_header(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (header_got_.size() < header_.size() && fd_ >= 0 && !peer_closed_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100))) <= 0) continue;
    char c[256];
    // Byte by byte up to the header's end, so no stream byte is taken here.
    const size_t want = std::min(sizeof c, header_.size() - header_got_.size());
    const ssize_t n = ::recv(fd_, c, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      peer_closed_ = true;
      break;
    }
    header_got_.append(c, static_cast<size_t>(n));
  }
  if (header_got_ != header_) return false;
  header_time_ = Clock::now();
  return true;
}

uint64_t StreamClient::read_for(std::chrono::milliseconds duration, uint64_t bytes) {
  const Clock::time_point end = Clock::now() + duration;
  uint64_t got = 0;
  static thread_local uint8_t buf[256 * 1024];
  while (fd_ >= 0 && !peer_closed_ && got < bytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100))) <= 0) continue;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, bytes - got));
    const ssize_t n = ::recv(fd_, buf, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      peer_closed_ = true;
      break;
    }
    check_.feed(buf, static_cast<size_t>(n));
    got += static_cast<uint64_t>(n);
  }
  return got;
}

void StreamClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void StreamClient::reset() {
  if (fd_ < 0) return;
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

}  // namespace soak
