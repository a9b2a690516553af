// The one seam between the driver and the kernel: every call on a device goes through
// this table, so that tests can put a fake frontend, demux and dvr behind it.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/types.h>

namespace kldvb {

struct DeviceCalls {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*ioctl)(int fd, unsigned long request, void* arg);
  // The ioctls that take their argument as a value (tone, voltage, burst, buffer size).
  int (*ioctl_value)(int fd, unsigned long request, unsigned long value);
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  // The DiSEqC pauses and the lock wait's steps.
  void (*sleep_ms)(int ms);
};

// The table the entry points use: the kernel's calls in the real library, the fake's
// in the test build. Defined once per library build.
const DeviceCalls& device_calls();

}  // namespace kldvb
