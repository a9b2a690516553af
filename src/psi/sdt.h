// The service description table of the actual transport stream (table 0x42
// on PID 0x11): each service's id, its running status and free-CA flag, and
// from its service descriptor (0x48) its type, provider name and name. The
// names are the table's bytes as they are, their character set unread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "psi/section.h"
#include "psi/table_collector.h"

namespace tesmira {

inline constexpr int32_t kSdtPid = 0x11;
inline constexpr uint8_t kSdtActualTableId = 0x42;
inline constexpr uint8_t kServiceDescriptorTag = 0x48;

struct SdtService {
  uint16_t service_id = 0;
  bool eit_schedule = false;
  bool eit_present_following = false;
  // 0 undefined, 1 not running, 2 starts in a few seconds, 3 pausing,
  // 4 running, 5 off air.
  uint8_t running_status = 0;
  bool free_ca = false;  // free_CA_mode: some of its streams may be scrambled
  // A whole service descriptor was read: the three fields below are its.
  bool described = false;
  uint8_t service_type = 0;  // 0x01 television, 0x02 radio, ...
  std::vector<uint8_t> provider_name;
  std::vector<uint8_t> name;
};

// One section's services, or a whole table's in section order.
struct SdtTable {
  TableHeader header;  // of the (last) section read
  uint16_t original_network_id = 0;
  std::vector<SdtService> services;
  // Service descriptors too short for the names they announce: their service
  // is kept, not described.
  int32_t short_descriptors = 0;
};

// Pure; any thread. Parses one whole section of table 0x42 (as the assembler
// hands it out), adding its services to those `sdt` holds. A descriptor loop
// or a descriptor that runs past its bounds is loop_overrun. On a fault the
// services added hold nothing to rely on.
SectionFault parse_sdt(std::span<const uint8_t> section, SdtTable& sdt);

// Pure; any thread. A whole table out of a TableCollector, every section in
// order, into `sdt` (emptied first).
SectionFault read_sdt(const CollectedTable& table, SdtTable& sdt);

// The first entry of `service_id`, or null.
const SdtService* find_sdt_service(const SdtTable& sdt, int32_t service_id);

// The SDT of the actual transport stream out of the sections of its PID:
// a whole new version replaces the table; sections of other tables on the
// PID (another stream's SDT, the bouquets) are passed over.
// Pure: no program-wide state, no lock of its own; one thread at a time.
class SdtReader {
 public:
  struct Result {
    TableStep step = TableStep::ignored;  // complete: table() is the new one
    SectionFault fault = SectionFault::none;
  };

  // One whole section from the SDT's PID.
  Result take(std::span<const uint8_t> section);

  bool has_table() const { return has_table_; }
  const SdtTable& table() const { return table_; }

  // Forgets the tables, as after a re-tuning.
  void reset();

 private:
  TableCollector collector_;
  SdtTable table_;
  SdtTable scratch_;
  bool has_table_ = false;
};

}  // namespace tesmira
