// What the simulated receiver's counter generator sends on PID 256 when faults
// are injected every n-th counted packet, and two followers of that stream:
// the program's continuity rule, to know how many breaks it must count, and a
// checker of the bytes a client receives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace soak {

inline constexpr size_t kPacket = 188;
inline constexpr int kCounterPid = 256;

// The injected fault kinds, in the simulator's order of precedence.
enum class Fault : int { none = -1, cc_break, transport_error, scrambled, adaptation, duplicate };
inline constexpr int kFaults = 5;
inline constexpr std::array<const char*, kFaults> kFaultNames = {
    "cc_break", "transport_error", "scrambled", "adaptation", "duplicate"};

// inject.<kind>_every for each kind; 0 never. Only PID 256 is counted.
struct Injection {
  std::array<uint64_t, kFaults> every{};

  // The fault of counter packet k (counted as the (k+1)-th packet of its lock).
  Fault fault_of(uint64_t k) const;
  // Counter packet k as delivered, fault applied (none for a lost one).
  void packet(uint64_t k, uint8_t* out) const;
};

// The program's continuity rule for the payload-only counter packets, over
// every lock of a run: errored packets are skipped, a repeat of the last
// counter is ignored, anything else unexpected is a break.
class ContinuityFollower {
 public:
  explicit ContinuityFollower(const Injection& injection) : injection_(injection) {}
  // Follows one lock: `delivered` whole packets from counter packet `first_k`
  // on (the filter may have come after the lock's first packets).
  void follow_lock(uint64_t first_k, uint64_t delivered);
  // Counts the faults chosen among the first `produced` counted packets.
  std::array<uint64_t, kFaults> faults_among(uint64_t produced) const;
  uint64_t breaks() const { return breaks_; }

 private:
  const Injection& injection_;
  int next_cc_ = -1;
  uint64_t breaks_ = 0;
};

// Checks the stream one client connection received, after the header.
class ConnectionCheck {
 public:
  explicit ConnectionCheck(const Injection& injection) : injection_(injection) {}
  // Feeds received bytes; packets may be split across calls.
  void feed(const uint8_t* data, size_t size);

  uint64_t bytes() const { return bytes_; }
  uint64_t packets() const { return packets_; }
  uint64_t lost_as_injected() const { return lost_; }
  uint64_t duplicates() const { return duplicates_; }
  uint64_t restarts() const { return restarts_; }        // a new lock began
  uint64_t gap_packets() const { return gap_packets_; }  // missing, not injected
  uint64_t gaps() const { return gaps_; }
  // The first fault found in the bytes, "" when none.
  const std::string& fault() const { return fault_; }

 private:
  void check(const uint8_t* p);

  const Injection& injection_;
  std::string pending_;
  uint64_t bytes_ = 0;
  uint64_t packets_ = 0;
  uint64_t lost_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t restarts_ = 0;
  uint64_t gap_packets_ = 0;
  uint64_t gaps_ = 0;
  bool have_last_ = false;
  uint64_t last_k_ = 0;
  int repeats_ = 0;
  std::string fault_;
};

}  // namespace soak
