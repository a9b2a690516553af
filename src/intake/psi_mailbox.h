// The packets of a followed service's tables, on their way from the driver's
// delivery threads to the program thread that reads them: copies of the
// packets of PID 0 and of the service's PMT PID, taken as they pass, so that
// nothing is parsed, logged or asked of the driver on a delivery thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "intake/ts_check.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "psi/pat_collector.h"

namespace tesmira {

// Packets held at most; the tables come a few times a second, so only a
// reader held up for long fills it, and then newer packets are dropped.
inline constexpr int32_t kPsiMailboxPackets = 256;

// Which thread reads the packets: the one that starts the tuner (it waits
// for the service's tables before the start is done), or the follower's
// own thread while the tuner runs.
enum class PsiReader : uint8_t { none, start, follower };

class PsiMailbox {
 public:
  // The lock and the readers' events. False when the system has none.
  bool create();

  // Copies the whole packets (whole_packet_at) of PID 0 and of the PMT PID
  // out of one delivery.
  // One relaxed load when nothing is followed.
  // The driver's delivery threads; takes the mailbox's lock.
  void offer(const uint8_t* data, int32_t count);

  // Starts taking packets for `reader`, empty, with no PMT PID yet.
  // A program thread that holds the tuner lock.
  void open(PsiReader reader);
  // Stops taking packets and empties.
  // A program thread that holds the tuner lock.
  void close();
  // Whose packets they are from now on; wakes that reader.
  // A program thread that holds the tuner lock.
  void hand_to(PsiReader reader);
  // The PMT's PID whose packets are taken besides PID 0's (kNoPid: none).
  // Any program thread; no lock.
  void set_pmt_pid(int32_t pid) { pmt_pid_.store(pid, std::memory_order_relaxed); }

  // The oldest packet into `packet` (kPacketBytes), waiting for one until
  // `deadline_ms` on the monotonic clock. False when the deadline passed, or
  // when a hand-over woke the reader: then it looks again at what it waits
  // for. A reader whose packets these are not sleeps until either.
  // The thread that is `reader`; takes the mailbox's lock.
  bool pop_until(PsiReader reader, uint8_t* packet, int64_t deadline_ms);

  // Packets dropped because the mailbox was full, since it was created.
  int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> taking_{false};
  std::atomic<int32_t> pmt_pid_{kNoPid};
  std::atomic<int64_t> dropped_{0};
  platform::Mutex lock_;
  platform::Event start_wake_;
  platform::Event follower_wake_;
  PsiReader reader_ = PsiReader::none;  // under lock_
  int32_t head_ = 0;                    // under lock_: the oldest packet
  int32_t held_ = 0;                    // under lock_
  std::array<std::array<uint8_t, kPacketBytes>, kPsiMailboxPackets> ring_{};

  platform::Event* wake_of(PsiReader reader);
};

// The program's mailbox, created on first use; null when its lock or
// events could not be created.
PsiMailbox* psi_mailbox();

}  // namespace tesmira
