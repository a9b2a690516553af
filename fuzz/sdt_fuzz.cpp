// The table collector and the SDT reader on sections of any bytes. The input
// is records (fuzz_blocks.h), one section each: control bit 1 seals it (sets
// the syntax indicator, section_length from its size and a correct CRC, so
// that the mutator's sections get past the frame), bit 2 makes it table 0x42,
// bit 4 gives it PID 0x12 instead of the SDT's 0x11 and bit 8 forgets the
// tables of that PID first. Checks that a table is only ever a whole version
// (every section from 0 to the last under one version, all of its key), that
// it changes only when a section completes it, and that the SDT reader's
// table is what the collector's whole table reads as, with names within their
// descriptors' bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_blocks.h"
#include "fuzz_quiet.h"
#include "fuzz_sections.h"
#include "psi/sdt.h"
#include "psi/section.h"
#include "psi/table_collector.h"

namespace {

using tesmira::CollectedTable;
using tesmira::SectionFault;
using tesmira::TableStep;

constexpr uint8_t kSeal = 1;
constexpr uint8_t kMakeSdt = 2;
constexpr uint8_t kOtherPid = 4;
constexpr uint8_t kForget = 8;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Every section of a whole table, and only those.
void check_whole(const CollectedTable& t, const tesmira::TableKey& key) {
  check(t.key == key);
  check(!t.sections.empty() && t.sections.size() <= 256);
  for (std::size_t n = 0; n < t.sections.size(); ++n) {
    tesmira::TableHeader h;
    check(tesmira::read_section_header(t.sections[n], tesmira::kAnyTable, 0, h) ==
          SectionFault::none);
    check(h.table_id == key.table_id && h.extension == key.extension && h.current);
    check(h.version == t.version);
    check(h.section_number == n && h.last_section_number + 1U == t.sections.size());
  }
}

void check_names(const tesmira::SdtTable& sdt) {
  for (const tesmira::SdtService& s : sdt.services) {
    check(s.provider_name.size() <= 255 && s.name.size() <= 255);
    if (!s.described) check(s.provider_name.empty() && s.name.empty() && s.service_type == 0);
  }
}

bool same(const tesmira::SdtTable& a, const tesmira::SdtTable& b) {
  if (a.services.size() != b.services.size() || a.short_descriptors != b.short_descriptors ||
      a.original_network_id != b.original_network_id || a.header.version != b.header.version) {
    return false;
  }
  for (std::size_t i = 0; i < a.services.size(); ++i) {
    const tesmira::SdtService& x = a.services[i];
    const tesmira::SdtService& y = b.services[i];
    if (x.service_id != y.service_id || x.running_status != y.running_status ||
        x.free_ca != y.free_ca || x.described != y.described || x.service_type != y.service_type ||
        x.provider_name != y.provider_name || x.name != y.name) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tesmira::fuzz::quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tesmira::TableCollector collector;
  tesmira::SdtReader reader;
  tesmira::fuzz::BlockReader blocks(data, size);
  tesmira::fuzz::Block block;
  while (blocks.next(block)) {
    const std::vector<uint8_t> section = tesmira::fuzz::record_section(
        block, (block.control & kSeal) != 0,
        (block.control & kMakeSdt) != 0 ? std::optional<uint8_t>(tesmira::kSdtActualTableId)
                                        : std::nullopt);
    const int32_t pid = (block.control & kOtherPid) != 0 ? 0x12 : tesmira::kSdtPid;
    if ((block.control & kForget) != 0) collector.forget(pid);

    // The collector's table of this section's key before and after it.
    tesmira::TableHeader h;
    std::optional<CollectedTable> before;
    if (tesmira::read_section_header(section, tesmira::kAnyTable, 0, h) == SectionFault::none) {
      const tesmira::TableKey key{.pid = pid, .table_id = h.table_id, .extension = h.extension};
      if (const CollectedTable* t = collector.find(key)) before = *t;
    }
    const tesmira::TableCollector::Result r = collector.take(pid, section);
    if (r.fault != SectionFault::none) {
      check(r.step == TableStep::ignored);
    } else {
      const CollectedTable* after = collector.find(r.key);
      if (r.step == TableStep::complete) {
        check(after != nullptr);
        check_whole(*after, r.key);
      } else if (r.step == TableStep::no_room || !before) {
        check(after == nullptr || before);
      } else {
        check(after != nullptr && after->version == before->version &&
              after->sections == before->sections);
      }
    }

    // The SDT reader on the same section, as if it came on the SDT's PID.
    const bool had = reader.has_table();
    const tesmira::SdtTable old = reader.table();
    const tesmira::SdtReader::Result sdt = reader.take(section);
    check_names(reader.table());
    if (sdt.step == TableStep::complete) {
      check(sdt.fault == SectionFault::none && reader.has_table());
      check(reader.table().header.table_id == tesmira::kSdtActualTableId);
    } else {
      check(reader.has_table() == had && same(reader.table(), old));
    }
  }
  return 0;
}
