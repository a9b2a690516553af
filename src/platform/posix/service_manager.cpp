#include "platform/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tesmira::platform {

bool send_service_notice(const char* socket_name, const char* state) {
  if (socket_name == nullptr || state == nullptr) return false;
  const std::size_t name_length = std::strlen(socket_name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name_length < 2 || name_length >= sizeof address.sun_path) return false;
  if (socket_name[0] != '/' && socket_name[0] != '@') return false;
  std::memcpy(address.sun_path, socket_name, name_length);
  // An abstract name has no terminating zero byte and starts with one.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_length);
  if (socket_name[0] == '@') {
    address.sun_path[0] = '\0';
  } else {
    length += 1;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = 0;
  do {
    sent = sendto(fd, state, std::strlen(state), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  close(fd);
  return sent == static_cast<ssize_t>(std::strlen(state));
}

std::string reloading_notice() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long usec = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec);
}

void service_notify(const char* state) { send_service_notice(std::getenv("NOTIFY_SOCKET"), state); }

int64_t service_watchdog_ms() {
  return parse_watchdog_ms(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"),
                           static_cast<long>(getpid()));
}

std::string service_runtime_folder() {
  return parse_runtime_folder(std::getenv("INVOCATION_ID"), std::getenv("RUNTIME_DIRECTORY"));
}

}  // namespace tesmira::platform
