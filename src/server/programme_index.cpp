/*
 * Builds a picture of the transponder's programmes from transport packets and answers which PIDs
 * each one needs and what it is called. take() hands a packet to the assembler of its PID and each
 * finished section to the PAT, PMT or SDT step. Each step compares the news with what is held and
 * reports a difference through changed_, which take() turns into one step of version_. The PAT has
 * to come first for PMTs to count, since it decides which PMT PIDs have an assembler.
 */
#include "server/programme_index.h"

#include <algorithm>

#include "intake/ts_packet.h"
#include "psi/dvb_text.h"

namespace tesmira {

namespace {

// Streams are compared in order, so the same PIDs in another order count as different. Stream
// types are left out; take_pmt() compares those itself.
bool same_pids(const IndexedProgramme& a, const IndexedProgramme& b) {
  if (a.pmt_pid != b.pmt_pid || a.has_pmt != b.has_pmt || a.pcr_pid != b.pcr_pid ||
      a.streams.size() != b.streams.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.streams.size(); ++i) {
    if (a.streams[i].pid != b.streams[i].pid) return false;
  }
  return true;
}

std::string default_name(int32_t number) { return "Service " + std::to_string(number); }

}  // namespace

ProgrammeIndex::ProgrammeIndex()
    : pat_assembler_(kPsiMaxSectionLength), sdt_assembler_(kPsiMaxSectionLength) {}

void ProgrammeIndex::reset() {
  pat_assembler_.reset();
  sdt_assembler_.reset();
  pmt_assemblers_.clear();
  pat_tables_.reset();
  // Read before the tables are cleared below. Resetting an index that held no whole table leaves
  // version_ alone.
  const bool had = has_pat_ || sdt_.has_table();
  sdt_.reset();
  has_pat_ = false;
  ts_id_ = 0;
  programmes_.clear();
  pmt_crcs_.clear();
  names_.clear();
  if (had) ++version_;
}

// A null pointer in the map means that the PAT lists the PID but no packet of it has come yet.
// Null is returned only for a PID the index does not read.
SectionAssembler* ProgrammeIndex::assembler(int32_t pid) {
  if (pid == kPatPid) return &pat_assembler_;
  if (pid == kSdtPid) return &sdt_assembler_;
  const auto found = pmt_assemblers_.find(pid);
  if (found == pmt_assemblers_.end()) return nullptr;
  if (!found->second) found->second = std::make_unique<SectionAssembler>(kPsiMaxSectionLength);
  return found->second.get();
}

bool ProgrammeIndex::take(const uint8_t* packet) {
  const int32_t pid = packet_pid(packet);
  SectionAssembler* a = assembler(pid);
  if (a == nullptr) return false;
  // The table steps below only ever set this flag, so it has to start false for each packet.
  // Several changes in one packet raise version_ once.
  changed_ = false;
  static_cast<void>(a->push(packet));
  std::span<const uint8_t> section;
  // One packet can finish more than one section. The assembler behind a stays valid throughout:
  // only read_pat() rebuilds the PMT map, and it runs only while a is the PAT's own assembler.
  while (a->next(section)) {
    if (pid == kPatPid) {
      take_pat(section);
    } else if (pid == kSdtPid) {
      if (take_sdt(section)) changed_ = true;
    }
    // The PID may carry a PMT too (a PMT on 0x11 is odd but harmless).
    if (pid != kPatPid && pmt_assemblers_.count(pid) != 0) take_pmt(pid, section);
  }
  if (changed_) ++version_;
  return changed_;
}

void ProgrammeIndex::take_pat(std::span<const uint8_t> section) {
  if (section.empty() || section[0] != kPatTableId) return;
  TableCollector::Result r = pat_tables_.take(kPatPid, section);
  if (r.step == TableStep::no_room) {
    // Tables of many transport streams have piled up: keep only this one's.
    pat_tables_.forget(kPatPid);
    // Tried once more after the clearing, since the section refused for lack of room would
    // otherwise be lost until it is repeated.
    r = pat_tables_.take(kPatPid, section);
  }
  if (r.step != TableStep::complete) return;
  if (const CollectedTable* table = pat_tables_.find(r.key)) read_pat(*table);
}

// The new list is built in next and replaces programmes_ only at the end, so the early return on a
// faulty section leaves the index as it was.
void ProgrammeIndex::read_pat(const CollectedTable& table) {
  std::vector<IndexedProgramme> next;
  for (const std::vector<uint8_t>& bytes : table.sections) {
    if (parse_pat(bytes, pat_scratch_) != SectionFault::none) return;  // the collector checked
    for (int32_t i = 0; i < pat_scratch_.program_count; ++i) {
      const PatProgram& entry = pat_scratch_.programs[static_cast<std::size_t>(i)];
      if (entry.program_number == kNetworkProgram) continue;
      if (std::any_of(next.begin(), next.end(), [&entry](const IndexedProgramme& p) {
            return p.number == entry.program_number;
          })) {
        continue;
      }
      // This leaves only the current section's loop; later sections meet the same limit at their
      // first new number.
      if (static_cast<int32_t>(next.size()) >= kIndexedProgrammes) break;
      IndexedProgramme& p = next.emplace_back();
      p.number = entry.program_number;
      p.pmt_pid = pat_pmt_pid(pat_scratch_, entry.program_number);
    }
  }
  // What the programmes already had stays where their PMT PID stays.
  for (IndexedProgramme& p : next) {
    // find() still searches the old list here, because next has not yet replaced it.
    const IndexedProgramme* old = find(p.number);
    if (old != nullptr && old->pmt_pid == p.pmt_pid) {
      p = *old;
    } else {
      // The remembered CRC must go with the old PMT PID. If programme 5 moved from PID 100 to 200
      // with an identical PMT, take_pmt() would otherwise skip that section and has_pmt would stay
      // false.
      pmt_crcs_.erase(p.number);
      pids_changed(p);
    }
  }
  // Programmes that left the PAT lose their CRC too, so that their PMT is read afresh if they
  // return.
  for (const IndexedProgramme& old : programmes_) {
    if (std::none_of(next.begin(), next.end(),
                     [&old](const IndexedProgramme& p) { return p.number == old.number; })) {
      pmt_crcs_.erase(old.number);
    }
  }
  // Has to be worked out before programmes_, has_pat_ and ts_id_ are overwritten. The order of the
  // programmes counts as well, since programmes() shows it.
  const bool same = has_pat_ && ts_id_ == table.key.extension &&
                    std::equal(next.begin(), next.end(), programmes_.begin(), programmes_.end(),
                               [](const IndexedProgramme& a, const IndexedProgramme& b) {
                                 return a.number == b.number && same_pids(a, b);
                               });
  programmes_ = std::move(next);
  if (!same || !has_pat_) changed_ = true;
  has_pat_ = true;
  ts_id_ = table.key.extension;

  // One assembler per PMT PID of this table: new ones start fresh, those
  // of PIDs no longer listed go.
  std::map<int32_t, std::unique_ptr<SectionAssembler>> kept;
  for (const IndexedProgramme& p : programmes_) {
    // Programmes may share a PMT PID, and then share one assembler; those without a usable PID get
    // none.
    if (p.pmt_pid == kNoPid || kept.count(p.pmt_pid) != 0) continue;
    const auto found = pmt_assemblers_.find(p.pmt_pid);
    if (found != pmt_assemblers_.end()) {
      // Moving the assembler rather than making a new one keeps a section that is only partly
      // gathered.
      kept.emplace(p.pmt_pid, std::move(found->second));
    } else {
      kept.emplace(p.pmt_pid, nullptr);
    }
  }
  pmt_assemblers_ = std::move(kept);
}

void ProgrammeIndex::take_pmt(int32_t pid, std::span<const uint8_t> section) {
  if (section.empty() || section[0] != kPmtTableId) return;
  if (parse_pmt(section, pmt_scratch_) != SectionFault::none || !pmt_scratch_.header.current) {
    return;
  }
  // The extension of a PMT section is its programme number. It picks the programme where several
  // share a PID, and a PMT arriving on a PID other than the one the PAT gives for it is passed
  // over.
  IndexedProgramme* p = find_mutable(pmt_scratch_.header.extension);
  if (p == nullptr || p->pmt_pid != pid) return;
  const auto crc = pmt_crcs_.find(p->number);
  if (crc != pmt_crcs_.end() && crc->second == pmt_scratch_.header.crc) return;
  // Stored before the comparison below, so that a section differing only in parts the index does
  // not keep is not compared again at each repeat.
  pmt_crcs_[p->number] = pmt_scratch_.header.crc;

  IndexedProgramme next = *p;
  next.has_pmt = true;
  next.pcr_pid = pmt_scratch_.pcr_pid == kNullPid ? kNoPid : pmt_scratch_.pcr_pid;
  // The scratch section is reused, so only its first stream_count entries belong to this PMT.
  next.streams.assign(pmt_scratch_.streams.begin(),
                      pmt_scratch_.streams.begin() + pmt_scratch_.stream_count);
  const bool pids_same = same_pids(*p, next);
  const bool types_same = std::equal(
      p->streams.begin(), p->streams.end(), next.streams.begin(), next.streams.end(),
      [](const PmtStream& a, const PmtStream& b) { return a.stream_type == b.stream_type; });
  // same_pids() also compares has_pmt, so a programme's first PMT gets past this line even when it
  // lists no streams. A change of stream types alone raises version_ but leaves pids_version,
  // since the PIDs needed are the same.
  if (pids_same && types_same) return;
  if (!pids_same) pids_changed(next);
  *p = std::move(next);
  changed_ = true;
}

bool ProgrammeIndex::take_sdt(std::span<const uint8_t> section) {
  // Has to be read before take(), which may complete the first table.
  const bool had = sdt_.has_table();
  const SdtReader::Result r = sdt_.take(section);
  if (r.step != TableStep::complete) return false;
  std::map<uint16_t, ServiceNaming> names;
  for (const SdtService& s : sdt_.table().services) {
    // An entry without a descriptor takes its place too, so a later duplicate with a name does not
    // replace it.
    if (names.count(s.service_id) != 0) continue;  // the first entry counts
    ServiceNaming& n = names[s.service_id];
    if (!s.described) continue;
    n.service_type = s.service_type;
    n.radio = s.service_type == kRadioService || s.service_type == kAdvancedCodecRadioService;
    n.provider = decode_dvb_text(s.provider_name);
    n.name = decode_dvb_text(s.name);
    n.named = !n.name.empty();
  }
  // Both maps are sorted by service id, so walking them in step pairs equal services. radio needs
  // no comparison because it follows from service_type.
  const bool same =
      names.size() == names_.size() &&
      std::equal(names.begin(), names.end(), names_.begin(), [](const auto& a, const auto& b) {
        return a.first == b.first && a.second.named == b.second.named &&
               a.second.service_type == b.second.service_type &&
               a.second.provider == b.second.provider && a.second.name == b.second.name;
      });
  names_ = std::move(names);
  // The first whole table changes what has_sdt() says, even when it names nobody.
  return !same || !had;
}

IndexedProgramme* ProgrammeIndex::find_mutable(int32_t number) {
  const auto found =
      std::find_if(programmes_.begin(), programmes_.end(),
                   [number](const IndexedProgramme& p) { return p.number == number; });
  return found == programmes_.end() ? nullptr : &*found;
}

const IndexedProgramme* ProgrammeIndex::find(int32_t number) const {
  const auto found =
      std::find_if(programmes_.begin(), programmes_.end(),
                   [number](const IndexedProgramme& p) { return p.number == number; });
  return found == programmes_.end() ? nullptr : &*found;
}

// One counter serves all programmes and reset() does not touch it, so a programme that goes and
// comes back never gets an earlier value again. The first value given is 1, which leaves 0 for an
// entry not yet numbered.
void ProgrammeIndex::pids_changed(IndexedProgramme& p) { p.pids_version = ++pids_versions_; }

std::vector<int32_t> ProgrammeIndex::wanted_pids() const {
  std::vector<int32_t> pids = {kPatPid, kSdtPid};
  for (const auto& [pid, assembler] : pmt_assemblers_) pids.push_back(pid);
  std::sort(pids.begin(), pids.end());
  // Repeats arise when the PAT puts a PMT on the SDT's PID.
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

std::vector<int32_t> ProgrammeIndex::service_pids(int32_t number) const {
  const IndexedProgramme* p = find(number);
  if (p == nullptr || p->pmt_pid == kNoPid) return {};
  std::vector<int32_t> pids = {kPatPid, p->pmt_pid};
  if (p->has_pmt) {
    if (p->pcr_pid != kNoPid) pids.push_back(p->pcr_pid);
    for (const PmtStream& s : p->streams) {
      if (s.pid != kNullPid) pids.push_back(s.pid);
    }
  }
  // The PCR often travels in one of the streams, hence the removal of repeats: PMT PID 256, PCR
  // 257 and streams 257 and 258 give 0, 256, 257, 258.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

PidChoice ProgrammeIndex::service_pid_choice(int32_t number) const {
  PidChoice choice;
  for (const int32_t pid : service_pids(number)) choice.set(static_cast<std::size_t>(pid));
  return choice;
}

ServiceNaming ProgrammeIndex::naming(int32_t number) const {
  ServiceNaming n;
  // Without this check the cast would wrap, and 65537 would get the name of service 1.
  if (number >= 0 && number <= 0xFFFF) {
    const auto found = names_.find(static_cast<uint16_t>(number));
    if (found != names_.end()) n = found->second;
  }
  // Only the name is filled in; a provider and service type that came without a name are kept.
  if (!n.named) n.name = default_name(number);
  return n;
}

}  // namespace tesmira
