// A plain UDP socket that receives what the program's outputs send: it joins
// a multicast group on the loopback interface (or takes unicast datagrams to
// its port) and tells each datagram's TTL and TOS.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace tesmira::e2e {

struct Datagram {
  std::string bytes;
  int ttl = -1;
  int tos = -1;
};

class UdpReceiver {
 public:
  // `port` 0: one the system chooses (port() tells it).
  UdpReceiver(const char* address, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int room = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = inet_addr(address);
    socklen_t length = sizeof at;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0;
    port_ = ntohs(at.sin_port);
    if ((ntohl(inet_addr(address)) >> 28) == 0xE) {
      ip_mreq join{};
      join.imr_multiaddr.s_addr = inet_addr(address);
      join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = ok_ && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    }
  }
  ~UdpReceiver() { ::close(fd_); }
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

  // The next datagram, or nullopt when none comes within `wait`.
  std::optional<Datagram> next(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    char data[2048];
    char control[256];
    iovec io{data, sizeof data};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &m, 0);
    if (n < 0) return std::nullopt;
    Datagram d;
    d.bytes.assign(data, static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != IPPROTO_IP) continue;
      if (c->cmsg_type == IP_TTL) {
        int v = 0;
        std::memcpy(&v, CMSG_DATA(c), sizeof v);
        d.ttl = v;
      } else if (c->cmsg_type == IP_TOS) {
        d.tos = *reinterpret_cast<const uint8_t*>(CMSG_DATA(c));
      }
    }
    return d;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
};

// The RTP sequence number of a datagram (its bytes 2 and 3).
inline uint16_t rtp_sequence(const std::string& d) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[2]) << 8 | static_cast<uint8_t>(d[3]));
}

// The PID of the packet at `at` of `d`.
inline int packet_pid(const std::string& d, size_t at) {
  return (static_cast<uint8_t>(d[at + 1]) & 0x1F) << 8 | static_cast<uint8_t>(d[at + 2]);
}

}  // namespace tesmira::e2e
