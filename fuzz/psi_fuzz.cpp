// The table path on arbitrary transport packets: section assembly, the PAT
// and PMT parsers, the service follower and the PAT rewriter. The input is
// a service number (2 bytes, most significant first) and then packets of
// 188 bytes; a shorter tail is not a packet. Checks what each promises: whole
// sections within their limit, parsed tables whose CRC holds and whose loops
// fit, filter updates that keep a caller's filters equal to the wanted PIDs,
// and a client's PID 0 that is either our one-service PAT or the original
// with our continuity counter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

#include "fuzz_quiet.h"
#include "intake/pat_rewriter.h"
#include "intake/section_assembler.h"
#include "intake/ts_check.h"
#include "psi/crc32.h"
#include "psi/psi_tables.h"
#include "tuner/service_follower.h"

namespace {

using tesmira::kPacketBytes;

// Short, so that long inputs reach the reports of waits that ran out.
constexpr int64_t kWait_ms = 50;
constexpr int64_t kPacketSpacing_ms = 3;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

int32_t length_field(const uint8_t* section) { return (section[1] & 0x0F) << 8 | section[2]; }

// One whole section as the assembler gave it, in an allocation of its own
// so that a read past it is caught.
void check_section(std::span<const uint8_t> given, int32_t max_length) {
  check(given.size() >= static_cast<std::size_t>(tesmira::kSectionHeaderBytes));
  const int32_t length = length_field(given.data());
  check(length <= max_length);
  check(given.size() ==
        static_cast<std::size_t>(tesmira::kSectionHeaderBytes) + static_cast<std::size_t>(length));
  std::unique_ptr<uint8_t[]> copy(new uint8_t[given.size()]);
  std::memcpy(copy.get(), given.data(), given.size());
  const std::span<const uint8_t> section(copy.get(), given.size());

  static tesmira::PatSection pat;
  if (tesmira::parse_pat(section, pat) == tesmira::SectionFault::none) {
    check(tesmira::section_crc32(section) == 0);
    check(pat.program_count == static_cast<int32_t>((section.size() - 12) / 4));
    check(pat.program_count <= tesmira::kMaxPatPrograms);
  }
  static tesmira::PmtSection pmt;
  if (tesmira::parse_pmt(section, pmt) == tesmira::SectionFault::none) {
    check(tesmira::section_crc32(section) == 0);
    check(pmt.stream_count >= 0 && pmt.stream_count <= tesmira::kMaxPmtStreams);
    check(pmt.header.section_number == 0 && pmt.header.last_section_number == 0);
  }
}

// What a caller that applies every update holds, against the follower.
void check_update(const tesmira::ServiceFollower& follower, const tesmira::ServiceUpdate& update,
                  std::set<int32_t>& installed) {
  check(std::is_sorted(update.remove.begin(), update.remove.end()));
  check(std::is_sorted(update.add.begin(), update.add.end()));
  for (int32_t pid : update.remove) check(installed.erase(pid) == 1);
  for (int32_t pid : update.add) {
    check(pid > tesmira::kPatPid && pid < tesmira::kNullPid);
    check(installed.insert(pid).second);
  }
  if (!update.empty()) {
    const std::vector<int32_t> wanted = follower.wanted_pids();
    check(std::equal(wanted.begin(), wanted.end(), installed.begin(), installed.end()));
  }
  for (const tesmira::ServiceNote& note : update.notes) {
    check(!tesmira::service_note_text(note).empty());
  }
}

// The client's packet for an input packet of PID 0.
void check_rewritten(const uint8_t* in, const uint8_t* out, int32_t service, int& next_cc) {
  check(out[0] == 0x47);
  check(tesmira::packet_pid(out) == tesmira::kPatPid);
  check((out[3] & 0x0F) == next_cc);
  next_cc = (next_cc + 1) & 0x0F;
  if (std::memcmp(in, out, 3) == 0 && (in[3] & 0xF0) == (out[3] & 0xF0) &&
      std::memcmp(in + 4, out + 4, kPacketBytes - 4) == 0) {
    return;  // the original, renumbered
  }
  // Our PAT: one section after a pointer field of 0, listing the service alone.
  check(out[1] == 0x40 && (out[3] & 0xF0) == 0x10 && out[4] == 0);
  const std::size_t length = tesmira::kSectionHeaderBytes + length_field(out + 5);
  check(5 + length <= static_cast<std::size_t>(kPacketBytes));
  tesmira::PatSection pat;
  check(tesmira::parse_pat(std::span<const uint8_t>(out + 5, length), pat) ==
        tesmira::SectionFault::none);
  check(pat.program_count == 1 && pat.programs[0].program_number == service);
  check(pat.header.current && pat.header.last_section_number == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tesmira::fuzz::quiet_log();
  if (size < 2) return 0;
  const int32_t service = data[0] << 8 | data[1];
  data += 2;
  size -= 2;

  auto pat_assembler = std::make_unique<tesmira::SectionAssembler>(tesmira::kPsiMaxSectionLength);
  // Every other PID into one assembler: not what it is for, but it must stay sound.
  auto other_assembler =
      std::make_unique<tesmira::SectionAssembler>(tesmira::kPrivateMaxSectionLength);
  auto follower = std::make_unique<tesmira::ServiceFollower>(service, kWait_ms);
  auto rewriter = std::make_unique<tesmira::PatRewriter>(service);
  std::set<int32_t> installed;
  int next_cc = 0;
  int64_t now = 0;
  follower->restart(now);

  uint8_t packet[kPacketBytes];
  uint8_t out[kPacketBytes];
  for (std::size_t at = 0; at + kPacketBytes <= size; at += kPacketBytes) {
    std::memcpy(packet, data + at, kPacketBytes);
    now += kPacketSpacing_ms;
    const int32_t pid = tesmira::packet_pid(packet);

    const bool pat_pid = pid == tesmira::kPatPid;
    tesmira::SectionAssembler& assembler = pat_pid ? *pat_assembler : *other_assembler;
    assembler.push(packet);
    std::span<const uint8_t> section;
    while (assembler.next(section)) {
      check_section(section,
                    pat_pid ? tesmira::kPsiMaxSectionLength : tesmira::kPrivateMaxSectionLength);
    }

    check_update(*follower, follower->take_packet(packet, now), installed);

    std::memset(out, 0, sizeof out);
    if (rewriter->rewrite(packet, out)) {
      if (pat_pid) {
        check_rewritten(packet, out, service, next_cc);
      } else {
        check(std::memcmp(packet, out, kPacketBytes) == 0);
      }
    } else {
      check(pat_pid);
    }
  }
  check_update(*follower, follower->poll(now + kWait_ms), installed);
  return 0;
}
