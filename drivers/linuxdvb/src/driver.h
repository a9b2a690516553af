// The driver over the kernel's DVB devices: the frontend for tuning and signal, one
// demux filter per installed filter, and the dvr device that carries their packets.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "driver_api.h"
#include "linuxdvb/src/delivery.h"
#include "linuxdvb/src/device.h"
#include "linuxdvb/src/settings.h"
#include "linuxdvb/src/signal_figures.h"
#include "linuxdvb/src/tuning.h"

namespace kldvb {

// Steps of the wait for a lock, ms.
inline constexpr int kLockStepMs = 10;
// Kernel buffer of a section filter, bytes: room for sixteen sections of the longest kind.
inline constexpr int kSectionBufferSize = 16 * 4096;

// Every entry point takes control_mutex_ for its whole call; they may come from any
// thread. Callbacks run on the delivery thread (delivery.h).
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
  uint64_t overflows() const { return delivery_.overflows(); }

  std::string frontend_path() const;
  std::string demux_path() const;
  std::string dvr_path() const;

 private:
  bool usable(const char* entry) const;
  std::vector<fe_delivery_system> delivery_systems(int fd, const std::string& path) const;
  // Keeps a DiSEqC command that `add` checks, for the next tuning.
  template <typename Add>
  int32_t queue_diseqc(const char* entry, Add&& add);
  // Sends `steps` to the frontend. A tuning (`stopping` false) ends at a failed DiSEqC
  // command or burst; StopDVB goes through every step.
  bool run_sec(const std::vector<SecStep>& steps, bool stopping = false);
  bool wait_for_lock();
  int open_filter_device(int32_t pid, const char* what);
  int32_t add_filter(Filter f, const std::string& name, unsigned long request, void* params,
                     int32_t* filter_number);

  const Settings settings_;
  const DeviceCalls& calls_;
  const std::string settings_error_;

  std::mutex control_mutex_;
  int frontend_fd_ = -1;
  int dvr_fd_ = -1;
  std::vector<fe_delivery_system> offered_;
  PendingDiseqc pending_;
  bool pending_sent_ = false;  // the pending commands went out with a tuning
  bool band_taken_ = false;    // a single-cable channel change went out since StartDVB
  BitCounts last_bits_;        // bit counters of the previous reading
  int32_t next_number_ = 1;
  Delivery delivery_;
};

}  // namespace kldvb
