#include "intake/pat_collector.h"

namespace tesmira {

int32_t pat_listed_pid(const PatSection& pat, int32_t service) {
  if (service == kNetworkProgram) return kNoPid;
  for (int32_t i = 0; i < pat.program_count; ++i) {
    const PatProgram& p = pat.programs[static_cast<std::size_t>(i)];
    if (p.program_number == service) return p.pid;
  }
  return kNoPid;
}

int32_t pat_pmt_pid(const PatSection& pat, int32_t service) {
  const int32_t pid = pat_listed_pid(pat, service);
  if (pid == kPatPid || pid == kNullPid) return kNoPid;
  return pid;
}

bool PatCollector::same_table(const Table& t, const TableHeader& h) {
  return t.valid && t.version == h.version && t.last_section_number == h.last_section_number &&
         t.transport_stream_id == h.extension;
}

void PatCollector::start(Table& t, const TableHeader& h) {
  t = Table{};
  t.valid = true;
  t.transport_stream_id = h.extension;
  t.version = h.version;
  t.last_section_number = h.last_section_number;
  t.summary.transport_stream_id = h.extension;
  t.summary.version = h.version;
}

PatCollector::Step PatCollector::take(const PatSection& section) {
  const TableHeader& h = section.header;
  if (!h.current) return Step::ignored;
  const std::size_t n = h.section_number;
  if (same_table(current_, h) && current_.have[n] && current_.crc[n] == h.crc) {
    return Step::repeat;
  }
  // A section that differs from the one taken under the same number means a
  // changed table: start it over.
  if (!same_table(pending_, h) || (pending_.have[n] && pending_.crc[n] != h.crc)) {
    start(pending_, h);
  }
  if (!pending_.have[n]) {
    pending_.have[n] = true;
    pending_.crc[n] = h.crc;
    PatSummary& s = pending_.summary;
    for (int32_t i = 0; i < section.program_count; ++i) {
      const PatProgram& p = section.programs[static_cast<std::size_t>(i)];
      if (p.program_number == kNetworkProgram) {
        if (s.network_pid == kNoPid) s.network_pid = p.pid;
        continue;
      }
      if (s.service_count < kListedServices) {
        s.services[static_cast<std::size_t>(s.service_count)] = p.program_number;
      }
      ++s.service_count;
    }
    if (s.listed_pid == kNoPid) s.listed_pid = pat_listed_pid(section, service_);
    if (s.pmt_pid == kNoPid) s.pmt_pid = pat_pmt_pid(section, service_);
  }
  if (pending_.have.count() != static_cast<std::size_t>(h.last_section_number) + 1) {
    return Step::gathering;
  }
  current_ = pending_;
  pending_.valid = false;
  return Step::complete;
}

void PatCollector::reset() {
  current_ = Table{};
  pending_ = Table{};
}

}  // namespace tesmira
