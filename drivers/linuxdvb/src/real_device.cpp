// The kernel's own calls behind the device seam.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "linuxdvb/src/device.h"

namespace kldvb {

namespace {

// Interrupted calls are resumed: a signal must not look like a device fault.
int open_device(const char* path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int close_device(int fd) { return ::close(fd); }

int ioctl_device(int fd, unsigned long request, void* arg) {
  int r = -1;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

int ioctl_value(int fd, unsigned long request, unsigned long value) {
  int r = -1;
  do {
    r = ::ioctl(fd, request, value);
  } while (r < 0 && errno == EINTR);
  return r;
}

int poll_devices(pollfd* fds, nfds_t count, int timeout_ms) {
  return ::poll(fds, count, timeout_ms);
}

ssize_t read_device(int fd, void* buffer, size_t size) {
  ssize_t n = -1;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

void sleep_for_ms(int ms) {
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

constexpr DeviceCalls kKernelCalls{open_device,  close_device, ioctl_device, ioctl_value,
                                   poll_devices, read_device,  sleep_for_ms};

}  // namespace

const DeviceCalls& device_calls() { return kKernelCalls; }

}  // namespace kldvb
