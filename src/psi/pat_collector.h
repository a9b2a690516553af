// Collects the sections of a PAT, which may span several, into what the
// whole table says about one service: nothing is acted on before every
// section of a version has arrived (psi/table_collector.h's TableProgress).
#pragma once

#include <array>
#include <cstdint>

#include "psi/psi_tables.h"
#include "psi/table_collector.h"

namespace tesmira {

// A PID that is not there.
inline constexpr int32_t kNoPid = -1;

// Services a summary names, for a log line that helps pick one.
inline constexpr int32_t kListedServices = 16;

// The PMT PID that `pat` gives `service`, or kNoPid when the section does
// not list it; the first entry counts. PID 0 and the null PID cannot carry
// a PMT and count as not listed.
int32_t pat_pmt_pid(const PatSection& pat, int32_t service);
// The PID that the first entry of `service` gives, usable or not; kNoPid
// when the section does not list it.
int32_t pat_listed_pid(const PatSection& pat, int32_t service);

// What one whole PAT says.
struct PatSummary {
  uint16_t transport_stream_id = 0;
  uint8_t version = 0;
  int32_t pmt_pid = kNoPid;                          // the service's PMT
  int32_t listed_pid = kNoPid;                       // what its entry says, usable or not
  int32_t network_pid = kNoPid;                      // programme 0's PID
  int32_t service_count = 0;                         // entries other than programme 0
  std::array<uint16_t, kListedServices> services{};  // the first of them, in table order
};

// Pure: no program-wide state, no lock of its own; one thread at a time.
// No allocation.
class PatCollector {
 public:
  explicit PatCollector(int32_t service) : service_(service) {}

  // ignored, repeat, gathering or complete (described by summary()).
  using Step = TableStep;

  // Takes one parsed, sound PAT section.
  Step take(const PatSection& section);

  // The last complete table; meaningful once take has returned complete.
  const PatSummary& summary() const { return current_; }
  bool has_table() const { return progress_.has_table(); }

  void reset();

 private:
  int32_t service_;
  TableProgress progress_;
  PatSummary current_;
  PatSummary pending_;
};

}  // namespace tesmira
