// The delivery thread and the filters it serves: it polls the dvr device and the section
// filters' devices, and hands what they give to the installed filters' callbacks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver_api.h"
#include "linuxdvb/src/device.h"
#include "linuxdvb/src/packet_runs.h"
#include "linuxdvb/src/sections.h"

namespace kldvb {

// The bounded wait of the delivery thread's poll, ms: how soon it sees a stop.
inline constexpr int kPollTimeoutMs = 100;
// Pause of the delivery thread after a device fault, ms, so that a card that has gone
// away (poll reports it at once, again and again) does not keep a processor busy.
inline constexpr int kFaultPauseMs = 100;
// Bytes read from the dvr device at once: 348 packets, about 64 KiB.
inline constexpr size_t kDvrReadBytes = size_t{348} * kTsPacket;
// The PID of a transport filter that takes every packet of the transponder.
inline constexpr int kWholeTransponderPid = 8192;

// One installed filter and its demux device.
struct Filter {
  int32_t number = 0;
  int32_t pid = 0;
  DataCallback callback = nullptr;
  int fd = -1;
  bool section = false;
  SectionMatch match;
};

// Every member is called by the driver under its control lock, so calls take turns.
// Callbacks run on the delivery thread under the filters' lock and must not call back
// into the driver; a filter's callback is never called once its removal has returned.
class Delivery {
 public:
  explicit Delivery(const DeviceCalls& calls) : calls_(calls) {}
  ~Delivery() { stop(); }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Starts the thread over the open dvr device `dvr_fd`; the paths name the devices in
  // messages. False, after a message, when no thread could be started.
  bool start(int dvr_fd, std::string dvr_path, std::string demux_path);
  // Ends the thread and waits for it; nothing is delivered after.
  void stop();

  // Adds `f` once `begin(f)` has started its device and numbered it, under the lock the
  // thread hands packets on under, so the first packets find it. False when `begin`
  // fails; `begin` then closes the device.
  bool add(Filter f, const std::function<bool(Filter&)>& begin);
  // Removes filter `number` after `end(filter)` has stopped its device, and closes the
  // device (a section filter's after the thread's current poll). False when there is
  // no such filter.
  bool remove(int32_t number, const std::function<void(const Filter&)>& end);
  // Stops and closes every filter's device; the thread must be stopped.
  void close_filters();

  // Overflows of the kernel's buffers seen so far (any thread).
  uint64_t overflows() const { return overflows_.load(); }

 private:
  void deliver();
  // False when the device failed (a fault other than an overflow, or an end of file).
  bool read_dvr(int fd);
  bool read_sections(int32_t number, int fd);
  void note_read_error(const std::string& path, int error);

  const DeviceCalls& calls_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::mutex filters_mutex_;
  std::vector<Filter> filters_;
  std::vector<int> closing_fds_;  // section filters' fds, closed once no poll holds them

  // Set by start, then the delivery thread's only.
  int dvr_fd_ = -1;
  std::string dvr_path_;
  std::string demux_path_;
  std::vector<uint8_t> dvr_buffer_;
  size_t dvr_fill_ = 0;
  bool synced_ = true;  // false after a lost sync byte until two packets agree again
  int last_read_error_ = 0;

  std::atomic<uint64_t> overflows_{0};
};

}  // namespace kldvb
