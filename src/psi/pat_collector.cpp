/*
 * Gathers the sections of a PAT into one summary. Sections fill pending_, and current_ is replaced
 * only when progress_ reports the table complete, so a half-read table never shows there.
 */
#include "psi/pat_collector.h"

namespace tesmira {

int32_t pat_listed_pid(const PatSection& pat, int32_t service) {
  // The network's entry is no service, so its PID is not given as one.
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

PatCollector::Step PatCollector::take(const PatSection& section) {
  const TableHeader& h = section.header;
  const TableProgress::Taken taken = progress_.take(h);
  if (taken.step == Step::ignored || taken.step == Step::repeat) return taken.step;
  // Drops what an unfinished table had gathered; current_ keeps the last complete one.
  if (taken.restarted) {
    pending_ = PatSummary{};
    pending_.transport_stream_id = h.extension;
    pending_.version = h.version;
  }
  if (taken.fresh) {
    PatSummary& s = pending_;
    for (int32_t i = 0; i < section.program_count; ++i) {
      const PatProgram& p = section.programs[static_cast<std::size_t>(i)];
      if (p.program_number == kNetworkProgram) {
        if (s.network_pid == kNoPid) s.network_pid = p.pid;
        continue;
      }
      if (s.service_count < kListedServices) {
        s.services[static_cast<std::size_t>(s.service_count)] = p.program_number;
      }
      // Counts on past kListedServices, so service_count can exceed the numbers stored.
      ++s.service_count;
    }
    // The first section that lists the service decides; later ones do not override it.
    if (s.listed_pid == kNoPid) s.listed_pid = pat_listed_pid(section, service_);
    if (s.pmt_pid == kNoPid) s.pmt_pid = pat_pmt_pid(section, service_);
  }
  if (taken.step == Step::complete) current_ = pending_;
  return taken.step;
}

void PatCollector::reset() {
  progress_.reset();
  current_ = PatSummary{};
  pending_ = PatSummary{};
}

}  // namespace tesmira
