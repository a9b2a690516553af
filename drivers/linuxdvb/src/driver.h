// The driver over the kernel's DVB devices: the frontend for tuning and signal, one
// demux filter per installed filter, and the dvr device that carries their packets.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "sections.h"
#include "settings.h"
#include "tuner/driver_api.h"
#include "tuning.h"

namespace kldvb {

// The bounded wait of the delivery thread's poll, ms: how soon it sees StopDVB.
inline constexpr int kPollTimeoutMs = 100;
// Pause of the delivery thread after a device fault, ms, so that a card that has gone
// away (poll reports it at once, again and again) does not keep a processor busy.
inline constexpr int kFaultPauseMs = 100;
// Steps of the wait for a lock, ms.
inline constexpr int kLockStepMs = 10;
// Bytes read from the dvr device at once: 348 packets, about 64 KiB.
inline constexpr size_t kDvrReadBytes = size_t{348} * 188;
// Kernel buffer of a section filter, bytes: room for sixteen sections of the longest kind.
inline constexpr int kSectionBufferSize = 16 * 4096;
inline constexpr size_t kTsPacket = 188;
inline constexpr int kWholeTransponderPid = 8192;

// Writes "kelvane_linuxdvb: <what>" to standard error as one line.
void report(const std::string& what);

// Every entry point takes control_mutex_ for its whole call; they may come from any
// thread. Callbacks run on the delivery thread under filters_mutex_ and must not call
// back into the driver.
class Driver {
 public:
  Driver(const Settings& settings, const DeviceCalls& calls);
  // A driver whose settings could not be read: every entry point fails.
  Driver(std::string settings_error, const DeviceCalls& calls);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  int32_t check();
  int32_t start();
  int32_t stop();
  int32_t diseqc(int32_t mode, int32_t data);
  int32_t diseqc_command(const uint8_t* bytes, int32_t count);
  int32_t channel(const Channel& c);
  int32_t set_filter(int32_t pid, DataCallback callback, int32_t* filter_number);
  int32_t set_section_filter(int32_t pid, const uint8_t* data, const uint8_t* mask, int32_t length,
                             DataCallback callback, int32_t* filter_number);
  int32_t del_filter(int32_t filter_number);
  int32_t signal(int32_t* level, int32_t* quality);
  // Words: 0 the frontend's status bits, 1 quality %, 2 CNR in 0.01 dB, 3 level %,
  // 4 bit error rate in errors per 10^9 bits (the legacy count as it is).
  int32_t statistic(int32_t* words);
  int32_t signal_ex(float* snr, float* ber);

  // Overflows of the kernel's buffers seen so far (any thread).
  uint64_t overflows() const { return overflows_.load(); }

  std::string frontend_path() const;
  std::string demux_path() const;
  std::string dvr_path() const;

 private:
  struct Filter {
    int32_t number = 0;
    int32_t pid = 0;
    DataCallback callback = nullptr;
    int fd = -1;
    bool section = false;
    SectionMatch match;
  };
  struct Reading {
    std::optional<int32_t> level;
    std::optional<int32_t> quality;
    std::optional<double> cnr_db;
    std::optional<double> ber;
    bool ber_raw = false;  // the legacy count, of no known scale
    uint32_t status = 0;
  };

  bool usable(const char* entry) const;
  std::vector<fe_delivery_system> delivery_systems(int fd, const std::string& path) const;
  // Keeps a DiSEqC command that `add` checks, for the next tuning.
  template <typename Add>
  int32_t queue_diseqc(const char* entry, Add&& add);
  bool run_sec(const std::vector<SecStep>& steps);
  bool wait_for_lock();
  int open_filter_device(int32_t pid, const char* what);
  int32_t add_filter(Filter f, const std::string& name, unsigned long request, void* params,
                     int32_t* filter_number);
  Reading read_signal();
  void stop_thread();
  // Delivery thread.
  void deliver();
  // False when the device failed (a fault other than an overflow, or an end of file).
  bool read_dvr(int fd);
  bool read_sections(int32_t number, int fd);
  void note_read_error(const std::string& path, int error);

  const Settings settings_;
  const DeviceCalls& calls_;
  const std::string settings_error_;

  std::mutex control_mutex_;
  int frontend_fd_ = -1;
  int dvr_fd_ = -1;
  std::vector<fe_delivery_system> offered_;
  PendingDiseqc pending_;
  bool pending_sent_ = false;  // the pending commands went out with a tuning
  uint64_t last_errors_ = 0;   // bit counters of the previous reading
  uint64_t last_bits_ = 0;
  int32_t next_number_ = 1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::mutex filters_mutex_;
  std::vector<Filter> filters_;
  std::vector<int> closing_fds_;  // section filters' fds, closed once no poll holds them

  // Delivery thread only.
  std::vector<uint8_t> dvr_buffer_;
  size_t dvr_fill_ = 0;
  bool synced_ = true;  // false after a lost sync byte until two packets agree again
  int last_read_error_ = 0;

  std::atomic<uint64_t> overflows_{0};
};

}  // namespace kldvb
