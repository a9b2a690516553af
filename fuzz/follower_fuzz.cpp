// The table follower against tables that move: records (fuzz_blocks.h) say
// what comes next, with valid CRCs so that the follower acts on them. Its
// control byte picks the kind, its bytes the content:
//   0: a PAT naming the service (bytes 0-1: the PMT PID, 2: version, 3: a
//      second service's entry or none);
//   1: a PMT for the service on its current PMT PID (byte 0: version, byte
//      1: PCR PID's low byte, then one stream per two bytes);
//   2: the bytes as a delivery, through the table path and the client's
//      PAT rewrite, which may change nothing but whole PID 0 packets;
//   3: time passes (bytes 0-1 in milliseconds);
//   4: a re-tune (restart).
// The first two input bytes are the service number. Checks: the caller's
// filters equal the wanted PIDs; moves and applied maps at most one a gap
// each; the opening's wait over by its bound, whatever the tables do.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz_blocks.h"
#include "fuzz_quiet.h"
#include "intake/pat_rewriter.h"
#include "psi/crc32.h"
#include "tuner/service_follower.h"

namespace {

using tesmira::kPacketBytes;

constexpr int64_t kWait_ms = 500;
constexpr int64_t kGap_ms = 100;
constexpr int64_t kOpening_ms = 1000;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

uint8_t at(const tesmira::fuzz::Block& b, std::size_t i) { return i < b.length ? b.bytes[i] : 0; }

// A long-form section with a correct length and CRC.
std::vector<uint8_t> section(uint8_t table_id, int32_t extension, uint8_t version,
                             const std::vector<uint8_t>& body) {
  std::vector<uint8_t> s = {table_id,
                            0xB0,
                            0,
                            static_cast<uint8_t>(extension >> 8),
                            static_cast<uint8_t>(extension & 0xFF),
                            static_cast<uint8_t>(0xC1 | (version & 0x1F) << 1),
                            0,
                            0};
  s.insert(s.end(), body.begin(), body.end());
  const std::size_t length = s.size() + 4 - 3;
  s[1] = static_cast<uint8_t>(0xB0 | (length >> 8 & 0x0F));
  s[2] = static_cast<uint8_t>(length & 0xFF);
  const uint32_t crc = tesmira::section_crc32(std::span<const uint8_t>(s.data(), s.size()));
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
  return s;
}

// The section in one packet of `pid` (cut where it does not fit).
void packet_of(int32_t pid, const std::vector<uint8_t>& s, uint8_t cc, uint8_t* packet) {
  std::memset(packet, 0xFF, kPacketBytes);
  packet[0] = 0x47;
  packet[1] = static_cast<uint8_t>(0x40 | (pid >> 8 & 0x1F));
  packet[2] = static_cast<uint8_t>(pid & 0xFF);
  packet[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
  packet[4] = 0;
  std::memcpy(packet + 5, s.data(), std::min<std::size_t>(s.size(), kPacketBytes - 5));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tesmira::fuzz::quiet_log();
  if (size < 2) return 0;
  const int32_t service = std::max(1, data[0] << 8 | data[1]);
  tesmira::fuzz::BlockReader reader(data + 2, size - 2);

  tesmira::ServiceFollower follower(service, kWait_ms, kGap_ms, kOpening_ms);
  tesmira::PatRewriter rewriter(service);
  std::set<int32_t> installed;
  int64_t now = 0;
  int64_t started = 0;
  follower.restart(now);
  uint8_t pat_cc = 0;
  uint8_t pmt_cc = 0;
  // When the PMT last moved since the tuner start.
  int64_t last_move = -1;

  const auto take = [&](const tesmira::ServiceUpdate& u) {
    for (int32_t pid : u.remove) check(installed.erase(pid) == 1);
    for (int32_t pid : u.add) check(installed.insert(pid).second);
    const std::vector<int32_t> wanted = follower.wanted_pids();
    check(std::equal(wanted.begin(), wanted.end(), installed.begin(), installed.end()));
    for (const tesmira::ServiceNote& note : u.notes) {
      check(!tesmira::service_note_text(note).empty());
      if (note.kind == tesmira::ServiceNoteKind::pmt_moved) {
        // One move a gap at most.
        check(last_move < 0 || now - last_move >= kGap_ms);
        last_move = now;
      }
    }
    check(!follower.opening_waits(now) || now < started + kOpening_ms);
  };

  tesmira::fuzz::Block block;
  uint8_t packet[kPacketBytes];
  while (reader.next(block)) {
    switch (block.control % 5) {
      case 0: {
        const int32_t pmt_pid = (at(block, 0) << 8 | at(block, 1)) & 0x1FFF;
        std::vector<uint8_t> body = {
            static_cast<uint8_t>(service >> 8), static_cast<uint8_t>(service & 0xFF),
            static_cast<uint8_t>(0xE0 | pmt_pid >> 8), static_cast<uint8_t>(pmt_pid & 0xFF)};
        if (at(block, 3) != 0) body.insert(body.end(), {0x12, at(block, 3), 0xE1, at(block, 3)});
        packet_of(tesmira::kPatPid, section(0x00, 1, at(block, 2), body), pat_cc++, packet);
        take(follower.take_packet(packet, now));
        break;
      }
      case 1: {
        const int32_t pid = follower.pmt_pid();
        if (pid == tesmira::kNoPid) break;
        std::vector<uint8_t> body = {0xE1, at(block, 1), 0xF0, 0x00};
        for (std::size_t i = 2; i + 1 < block.length && body.size() < 160; i += 2) {
          body.insert(body.end(), {0x03, static_cast<uint8_t>(0xE0 | (at(block, i) & 0x1F)),
                                   at(block, i + 1), 0xF0, 0x00});
        }
        packet_of(pid, section(0x02, service, at(block, 0), body), pmt_cc++, packet);
        take(follower.take_packet(packet, now));
        break;
      }
      case 2: {
        std::vector<uint8_t> delivery(block.bytes.get(), block.bytes.get() + block.length);
        const int32_t count = static_cast<int32_t>(delivery.size());
        tesmira::rewrite_pat_packets(rewriter, delivery.data(), count);
        // Only whole PID 0 packets at sync bytes may differ.
        std::vector<bool> may(delivery.size(), false);
        tesmira::for_each_whole_packet(block.bytes.get(), count, [&](const uint8_t* p) {
          if (tesmira::packet_pid(p) != tesmira::kPatPid) return;
          const auto from = static_cast<std::size_t>(p - block.bytes.get());
          std::fill(may.begin() + static_cast<std::ptrdiff_t>(from),
                    may.begin() + static_cast<std::ptrdiff_t>(from + kPacketBytes), true);
        });
        for (std::size_t i = 0; i < delivery.size(); ++i) {
          check(may[i] || delivery[i] == block.bytes[i]);
        }
        tesmira::for_each_whole_packet(block.bytes.get(), count, [&](const uint8_t* p) {
          take(follower.take_packet(p, now));
        });
        break;
      }
      case 3:
        now += at(block, 0) | at(block, 1) << 8;
        take(follower.poll(now));
        break;
      case 4:
        follower.restart(now);
        started = now;
        installed.clear();
        last_move = -1;
        break;
    }
  }
  now += kOpening_ms;
  take(follower.poll(now));
  check(!follower.opening_waits(now));
  return 0;
}
