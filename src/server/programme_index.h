// The programmes of the tuned transponder, read out of its tables: the PAT
// (programme numbers and their PMT PIDs), each programme's PMT (its PCR and
// elementary streams) and the SDT of the actual transport stream (the
// services' types, providers and names). It is fed whole transport packets
// of PID 0, 0x11 and the PMT PIDs (wanted_pids()); packets of other PIDs are
// passed over. A table is used only once every section of one version has
// come, and a new version replaces the old one whole.
//
// It keeps no clock: whoever feeds it decides how long to wait for a table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "intake/section_assembler.h"
#include "psi/pat_collector.h"
#include "psi/psi_tables.h"
#include "psi/sdt.h"
#include "psi/table_collector.h"
#include "server/stream_path.h"

namespace tesmira {

// Programmes of a PAT the index keeps at most (those after them in the table
// are passed over), so that a hostile PAT cannot make it gather the PMTs of
// thousands of PIDs. A transponder carries a few dozen.
inline constexpr int32_t kIndexedProgrammes = 512;

// SDT service types of sound radio: digital radio, and advanced codec
// digital radio.
inline constexpr uint8_t kRadioService = 0x02;
inline constexpr uint8_t kAdvancedCodecRadioService = 0x0A;

// One programme of the PAT.
struct IndexedProgramme {
  uint16_t number = 0;
  int32_t pmt_pid = kNoPid;        // kNoPid where the PAT's entry names PID 0 or the null PID
  bool has_pmt = false;            // its PMT has come: the two fields below are its
  int32_t pcr_pid = kNoPid;        // kNoPid where the PMT names the null PID
  std::vector<PmtStream> streams;  // in the PMT's order
  // Changes (to a value it never had before) whenever service_pids() of
  // this programme does: a new PMT PID, PCR or stream set.
  uint64_t pids_version = 0;
};

// What the SDT says of one programme, decoded to UTF-8.
struct ServiceNaming {
  bool named = false;        // the SDT has a service descriptor for it with a name
  uint8_t service_type = 0;  // 0 without a service descriptor
  bool radio = false;        // service type kRadioService or kAdvancedCodecRadioService
  std::string provider;      // "" when none is given
  std::string name;          // "Service N" (N decimal) when none is given
};

// Pure: no program-wide state, no lock of its own; one thread at a time.
// It allocates as tables arrive: a section assembler for each PMT PID (at
// most kIndexedProgrammes), the tables and their decoded names.
class ProgrammeIndex {
 public:
  ProgrammeIndex();

  // Takes one transport packet of kPacketBytes readable bytes. True when
  // what the index answers changed with it (a PAT, a PMT or an SDT came
  // whole with something new).
  bool take(const uint8_t* packet);

  // Forgets every table, as after a re-tuning. The versions go on, so that
  // a caller sees the change.
  void reset();

  // The PIDs whose packets the index reads: 0, 0x11 and the PMT PIDs of
  // the PAT, ascending, without repeats.
  std::vector<int32_t> wanted_pids() const;

  // A whole PAT has come.
  bool has_pat() const { return has_pat_; }
  // The PAT's transport_stream_id; meaningful once has_pat().
  uint16_t transport_stream_id() const { return ts_id_; }
  // The programmes of the PAT in its order, the network entry (programme 0)
  // left out; a programme number listed twice counts once, by its first
  // entry.
  const std::vector<IndexedProgramme>& programmes() const { return programmes_; }
  // The programme `number`, or null when the PAT does not list it.
  const IndexedProgramme* find(int32_t number) const;

  // The PIDs a viewer of programme `number` needs, ascending and without
  // repeats: 0 (for its own PAT), its PMT PID and, once its PMT has come,
  // the PCR PID and every elementary stream's PID. Empty when the PAT does
  // not list the programme or gives it no usable PMT PID.
  std::vector<int32_t> service_pids(int32_t number) const;
  // The same as a choice of PIDs, as a viewer's filter takes them.
  PidChoice service_pid_choice(int32_t number) const;

  // A whole SDT of the actual transport stream has come.
  bool has_sdt() const { return sdt_.has_table(); }
  // What the SDT says of programme `number` ("Service N" without a name).
  ServiceNaming naming(int32_t number) const;

  // Grows whenever anything above changes.
  uint64_t version() const { return version_; }

 private:
  void take_pat(std::span<const uint8_t> section);
  void take_pmt(int32_t pid, std::span<const uint8_t> section);
  bool take_sdt(std::span<const uint8_t> section);
  void read_pat(const CollectedTable& table);
  IndexedProgramme* find_mutable(int32_t number);
  void pids_changed(IndexedProgramme& p);
  SectionAssembler* assembler(int32_t pid);

  SectionAssembler pat_assembler_;
  SectionAssembler sdt_assembler_;
  // One per PMT PID of the PAT; made when its first packet comes.
  std::map<int32_t, std::unique_ptr<SectionAssembler>> pmt_assemblers_;
  TableCollector pat_tables_;
  SdtReader sdt_;
  PatSection pat_scratch_;
  PmtSection pmt_scratch_;

  bool has_pat_ = false;
  uint16_t ts_id_ = 0;
  std::vector<IndexedProgramme> programmes_;
  // The last PMT section taken for each programme, by its CRC: a section
  // like it changes nothing.
  std::map<uint16_t, uint32_t> pmt_crcs_;
  // The decoded names of the SDT's services, by service id.
  std::map<uint16_t, ServiceNaming> names_;
  uint64_t version_ = 0;
  uint64_t pids_versions_ = 0;  // the last pids_version given
  bool changed_ = false;        // by the packet being taken
};

}  // namespace tesmira
