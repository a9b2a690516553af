// A follower of the generator's counter stream as it reaches a client: every
// packet is compared with the one the generator made (make_counter_packet),
// with the faults injected into it, across reads cut anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/src/config.h"
#include "sim/src/ts_file.h"

namespace ksim {

// The faults injected every n-th counted packet (inject.<kind>_every), when the counter's
// PID is the only one counted (inject.pid) and counting starts afresh at each lock, as
// the counter does: counter packet k is the (k + 1)-th counted packet.
struct CountedFaults {
  std::array<int64_t, kFaultCount> every{};  // indexed by Fault; 0 never

  // The fault that takes counter packet k, the first kind in precedence order.
  std::optional<Fault> fault_of(uint64_t k) const;
  // Counter packet k on `pid` as delivered (its first copy), its fault applied; a lost
  // one as it was generated.
  void packet(int pid, uint64_t k, uint8_t* out) const;
  // How many of the counter packets first to end - 1 are lost (cc_break).
  uint64_t lost_among(uint64_t first, uint64_t end) const;
};

class CounterCheck {
 public:
  // What is done with counter packets that are missing and were not lost as injected.
  enum class Gaps {
    fault,             // none may be missing
    whole_deliveries,  // whole deliveries may, counted in missing() (a relay that drops
                       // what it cannot hold)
    counted,           // any may, counted in gaps() and gap_packets()
  };
  struct Rules {
    int pid = Transponder{}.counter_pid;
    Gaps gaps = Gaps::fault;
    uint64_t delivery_packets = 0;  // Gaps::whole_deliveries: the packets of one delivery
    bool restarts = false;          // a counter below the last one starts a new lock
    CountedFaults faults;
  };

  CounterCheck() : CounterCheck(Rules{}) {}
  explicit CounterCheck(Rules rules) : rules_(rules) {}

  // Checks the next received bytes; false from the first fault on.
  bool feed(const uint8_t* data, size_t size);

  // The first fault, "<what> at packet <n>" (n counted from 0); "" while there is none.
  const std::string& fault() const { return fault_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t packets() const { return packets_; }  // whole packets received
  // The counter of the first packet.
  std::optional<uint64_t> first() const { return first_; }
  uint64_t missing() const { return missing_; }  // packets of whole deliveries
  uint64_t lost_as_injected() const { return lost_; }
  uint64_t duplicates() const { return duplicates_; }
  uint64_t restarts() const { return restarts_; }
  uint64_t gaps() const { return gaps_; }
  uint64_t gap_packets() const { return gap_packets_; }

 private:
  // "" or what is wrong with the packet.
  std::string check(const uint8_t* p);
  std::string follow(uint64_t k);

  Rules rules_;
  std::array<uint8_t, kPacketSize> held_{};
  size_t held_size_ = 0;
  std::string fault_;
  uint64_t bytes_ = 0;
  uint64_t packets_ = 0;
  std::optional<uint64_t> first_;
  uint64_t last_ = 0;  // the counter of the last packet, once there is a first
  int repeats_ = 0;    // copies of the last packet after its first
  uint64_t missing_ = 0;
  uint64_t lost_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t restarts_ = 0;
  uint64_t gaps_ = 0;
  uint64_t gap_packets_ = 0;
};

}  // namespace ksim
