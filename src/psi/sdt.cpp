#include "psi/sdt.h"

#include <algorithm>

#include "psi/descriptors.h"

namespace tesmira {

namespace {

// The fields after section_length up to the service loop
// (original_network_id and a reserved byte among them), and the CRC.
constexpr int32_t kSdtFixedLength = 8 + kSectionCrcBytes;
// service_id, the EIT flags, running_status, free_CA_mode and the loop's length.
constexpr std::size_t kServiceEntryBytes = 5;

constexpr uint8_t kEitSchedule = 0x02;
constexpr uint8_t kEitPresentFollowing = 0x01;

// The service descriptor's fields into `service`; false when it is too short
// for them.
bool read_service_descriptor(std::span<const uint8_t> data, SdtService& service) {
  SectionReader r(data);
  const uint8_t type = r.u8();
  const std::span<const uint8_t> provider = r.bytes(r.u8());
  const std::span<const uint8_t> name = r.bytes(r.u8());
  if (r.failed()) return false;
  service.described = true;
  service.service_type = type;
  service.provider_name.assign(provider.begin(), provider.end());
  service.name.assign(name.begin(), name.end());
  return true;
}

}  // namespace

SectionFault parse_sdt(std::span<const uint8_t> section, SdtTable& sdt) {
  const SectionFault fault =
      read_section_header(section, kSdtActualTableId, kSdtFixedLength, sdt.header);
  if (fault != SectionFault::none) return fault;
  SectionReader body(section_body(section));
  sdt.original_network_id = body.u16();
  body.skip(1);  // reserved_future_use
  while (body.remaining() > 0) {
    if (body.remaining() < kServiceEntryBytes) return SectionFault::loop_overrun;
    SdtService& s = sdt.services.emplace_back();
    s.service_id = body.u16();
    const uint8_t eit = body.u8();
    s.eit_schedule = (eit & kEitSchedule) != 0;
    s.eit_present_following = (eit & kEitPresentFollowing) != 0;
    const uint16_t status = body.u16();
    s.running_status = static_cast<uint8_t>(status >> 13);
    s.free_ca = (status & 0x1000) != 0;
    const std::size_t loop_length = status & 0x0FFFU;
    if (loop_length > body.remaining()) return SectionFault::loop_overrun;
    DescriptorIterator loop(body.bytes(loop_length));
    Descriptor d;
    while (loop.next(d)) {
      if (d.tag != kServiceDescriptorTag || s.described) continue;
      if (!read_service_descriptor(d.data, s)) ++sdt.short_descriptors;
    }
    if (loop.overrun()) return SectionFault::loop_overrun;
  }
  return SectionFault::none;
}

SectionFault read_sdt(const CollectedTable& table, SdtTable& sdt) {
  sdt = SdtTable{};
  for (const std::vector<uint8_t>& section : table.sections) {
    const SectionFault fault = parse_sdt(section, sdt);
    if (fault != SectionFault::none) return fault;
  }
  return SectionFault::none;
}

const SdtService* find_sdt_service(const SdtTable& sdt, int32_t service_id) {
  const auto found =
      std::find_if(sdt.services.begin(), sdt.services.end(),
                   [service_id](const SdtService& s) { return s.service_id == service_id; });
  return found == sdt.services.end() ? nullptr : &*found;
}

SdtReader::Result SdtReader::take(std::span<const uint8_t> section) {
  Result result;
  if (section.empty() || section[0] != kSdtActualTableId) return result;
  const TableCollector::Result taken = collector_.take(kSdtPid, section);
  result.step = taken.step;
  result.fault = taken.fault;
  if (taken.step != TableStep::complete) return result;
  result.fault = read_sdt(*collector_.find(taken.key), scratch_);
  if (result.fault != SectionFault::none) {
    result.step = TableStep::ignored;
    return result;
  }
  std::swap(table_, scratch_);
  has_table_ = true;
  return result;
}

void SdtReader::reset() {
  collector_.reset();
  table_ = SdtTable{};
  scratch_ = SdtTable{};
  has_table_ = false;
}

}  // namespace tesmira
