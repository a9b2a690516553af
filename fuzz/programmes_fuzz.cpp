// The transponder's programme index on packets of any bytes, and the
// playlist written from it. The input is records (fuzz_blocks.h). The
// control byte's two low bits choose the PID: 0 the PAT's, 1 the SDT's
// (0x11), 2 the PMT PID of the programme that the record's first byte picks
// (its number goes into a PMT section's table id extension), 3 the PID the
// bytes themselves carry. Bit 4 makes the bytes a section: given the table id
// of its PID (0x00, 0x42 or 0x02), sealed (syntax indicator, section_length
// and a correct CRC, so that mutated tables get past the frame) and carried in
// packets with a pointer field, the counter going on per PID; without it the
// bytes are one packet (0xFF after them), with the sync byte and, but for 3,
// the PID set. Bit 8 resets the index first.
//
// Checks that the index's answers hold together after every packet: the
// programmes unique and bounded, the PIDs wanted and each programme's PIDs
// ascending, within range and holding what they must, a programme's PID set
// that changes only with its pids_version, the version that grows exactly
// when take() says something changed, the names never empty and "Service N"
// without an SDT, and a playlist of exactly two lines per programme.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_blocks.h"
#include "fuzz_quiet.h"
#include "intake/ts_packet.h"
#include "psi/section.h"
#include "server/playlist.h"
#include "server/programme_index.h"

namespace {

using tesmira::IndexedProgramme;
using tesmira::ProgrammeIndex;

constexpr uint8_t kPidKind = 3;
constexpr uint8_t kSection = 4;
constexpr uint8_t kReset = 8;
constexpr int32_t kFallbackPmtPid = 0x100;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool ascending_unique(const std::vector<int32_t>& pids) {
  for (std::size_t i = 1; i < pids.size(); ++i) {
    if (pids[i - 1] >= pids[i]) return false;
  }
  return true;
}

struct Seen {
  std::vector<int32_t> pids;
  uint64_t pids_version = 0;
};

void check_index(const ProgrammeIndex& index, std::map<uint16_t, Seen>& seen) {
  const std::vector<int32_t> wanted = index.wanted_pids();
  check(ascending_unique(wanted));
  check(wanted.size() >= 2 && wanted.front() == tesmira::kPatPid);
  check(std::binary_search(wanted.begin(), wanted.end(), tesmira::kSdtPid));
  check(wanted.back() < tesmira::kNullPid);
  check(wanted.size() <= static_cast<std::size_t>(tesmira::kIndexedProgrammes) + 2);

  const std::vector<IndexedProgramme>& programmes = index.programmes();
  if (!index.has_pat()) check(programmes.empty());
  check(programmes.size() <= static_cast<std::size_t>(tesmira::kIndexedProgrammes));
  std::vector<uint16_t> numbers;
  for (const IndexedProgramme& p : programmes) {
    check(p.number != tesmira::kNetworkProgram);
    numbers.push_back(p.number);
    check(index.find(p.number) == &p);
    const std::vector<int32_t> pids = index.service_pids(p.number);
    check(ascending_unique(pids));
    check(index.service_pid_choice(p.number).count() == pids.size());
    if (p.pmt_pid == tesmira::kNoPid) {
      check(pids.empty() && !p.has_pmt);
    } else {
      check(p.pmt_pid > 0 && p.pmt_pid < tesmira::kNullPid);
      check(std::binary_search(wanted.begin(), wanted.end(), p.pmt_pid));
      check(!pids.empty() && pids.front() == tesmira::kPatPid);
      check(std::binary_search(pids.begin(), pids.end(), p.pmt_pid));
      check(pids.back() < tesmira::kNullPid);
      if (!p.has_pmt) check(pids.size() <= 2);
    }
    const auto found = seen.find(p.number);
    if (found != seen.end() && found->second.pids_version == p.pids_version) {
      check(found->second.pids == pids);
    }
    seen[p.number] = {pids, p.pids_version};

    const tesmira::ServiceNaming n = index.naming(p.number);
    check(!n.name.empty());
    if (!index.has_sdt() || !n.named) {
      check(!n.named && n.name == "Service " + std::to_string(p.number));
    }
    if (!index.has_sdt()) check(n.provider.empty() && n.service_type == 0);
  }
  std::sort(numbers.begin(), numbers.end());
  check(std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end());
  // Programmes that are gone may come back with any PIDs, under a new version.
  for (auto it = seen.begin(); it != seen.end();) {
    it = index.find(it->first) == nullptr ? seen.erase(it) : std::next(it);
  }

  const std::string playlist =
      tesmira::write_playlist(tesmira::playlist_entries(index), "host:1", "guide");
  check(static_cast<std::size_t>(std::count(playlist.begin(), playlist.end(), '\n')) ==
        1 + 2 * programmes.size());
  check(std::none_of(playlist.begin(), playlist.end(), [](char c) {
    const auto b = static_cast<uint8_t>(c);
    return (b < 0x20 && c != '\n') || b == 0x7F;
  }));
}

// The packets that carry `section` on `pid`, counter from `cc` on.
std::vector<std::array<uint8_t, tesmira::kPacketBytes>> carry(int32_t pid,
                                                              const std::vector<uint8_t>& section,
                                                              int& cc) {
  std::vector<std::array<uint8_t, tesmira::kPacketBytes>> packets;
  std::size_t at = 0;
  bool first = true;
  while (first || at < section.size()) {
    std::array<uint8_t, tesmira::kPacketBytes> p{};
    p.fill(0xFF);
    p[0] = tesmira::kSyncByte;
    p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | (pid >> 8 & 0x1F));
    p[2] = static_cast<uint8_t>(pid & 0xFF);
    p[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
    cc = (cc + 1) & 0x0F;
    std::size_t room = tesmira::kPacketBytes - 4;
    std::size_t out = 4;
    if (first) {
      p[out++] = 0;  // pointer field
      --room;
    }
    const std::size_t n = std::min(room, section.size() - at);
    std::copy_n(section.begin() + static_cast<std::ptrdiff_t>(at), n,
                p.begin() + static_cast<std::ptrdiff_t>(out));
    at += n;
    first = false;
    packets.push_back(p);
  }
  return packets;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tesmira::fuzz::quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ProgrammeIndex index;
  std::map<uint16_t, Seen> seen;
  std::map<int32_t, int> counters;
  tesmira::fuzz::BlockReader reader(data, size);
  tesmira::fuzz::Block block;
  while (reader.next(block)) {
    if ((block.control & kReset) != 0) {
      index.reset();
      seen.clear();
    }
    const uint8_t* bytes = block.bytes.get();
    std::size_t length = block.length;
    int32_t pid = tesmira::kPatPid;
    uint8_t table_id = tesmira::kPatTableId;
    int32_t programme = -1;
    switch (block.control & kPidKind) {
      case 0:
        break;
      case 1:
        pid = tesmira::kSdtPid;
        table_id = tesmira::kSdtActualTableId;
        break;
      case 2: {
        table_id = tesmira::kPmtTableId;
        pid = kFallbackPmtPid;
        if (length > 0) {
          const std::vector<IndexedProgramme>& all = index.programmes();
          if (!all.empty()) {
            const IndexedProgramme& p = all[bytes[0] % all.size()];
            programme = p.number;
            if (p.pmt_pid != tesmira::kNoPid) pid = p.pmt_pid;
          }
          ++bytes;
          --length;
        }
        break;
      }
      default:
        pid = -1;  // the packet's own
        break;
    }

    std::vector<std::array<uint8_t, tesmira::kPacketBytes>> packets;
    if ((block.control & kSection) != 0 && pid >= 0) {
      const std::size_t n =
          std::clamp<std::size_t>(length, tesmira::kLongHeaderBytes + tesmira::kSectionCrcBytes,
                                  tesmira::kSectionHeaderBytes + tesmira::kPsiMaxSectionLength);
      std::vector<uint8_t> section(n, 0);
      std::copy_n(bytes, std::min(n, length), section.begin());
      section[0] = table_id;
      section[1] |= 0x80;  // the syntax indicator
      if (programme >= 0) {
        section[3] = static_cast<uint8_t>(programme >> 8);
        section[4] = static_cast<uint8_t>(programme & 0xFF);
      }
      tesmira::seal_section(section);
      packets = carry(pid, section, counters[pid]);
    } else {
      std::array<uint8_t, tesmira::kPacketBytes> p{};
      p.fill(0xFF);
      std::copy_n(bytes, std::min<std::size_t>(length, p.size()), p.begin());
      p[0] = tesmira::kSyncByte;
      if (pid >= 0) {
        p[1] = static_cast<uint8_t>((p[1] & 0xE0) | (pid >> 8 & 0x1F));
        p[2] = static_cast<uint8_t>(pid & 0xFF);
      }
      packets.push_back(p);
    }
    for (const auto& p : packets) {
      const uint64_t before = index.version();
      const bool changed = index.take(p.data());
      check(changed ? index.version() > before : index.version() == before);
      check_index(index, seen);
    }
  }
  return 0;
}
