// Builds table sections (PAT, PMT, SDT, or any bytes with a section header),
// with the program's own section writer, and the transport packets that
// carry them, for the section, table, rewriter and service tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "psi/section.h"

namespace tesmira::test {

using Bytes = std::vector<uint8_t>;
using TsPacket = std::array<uint8_t, 188>;

// A section of `size` bytes (at least 3) whose section_length says so: the
// table id, then a counting pattern from `seed`. Its CRC is not correct;
// the assembler does not look.
inline Bytes raw_section(std::size_t size, uint8_t table_id = 0x42, uint8_t seed = 0) {
  Bytes s(size);
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<uint8_t>(seed + i);
  s[0] = table_id;
  s[1] = static_cast<uint8_t>(0xB0 | ((size - 3) >> 8 & 0x0F));
  s[2] = static_cast<uint8_t>((size - 3) & 0xFF);
  return s;
}

// Sets section_length from the size and writes the CRC into the last four bytes.
inline void seal(Bytes& s) { seal_section(s); }

// Writes one long-form section with `header` and `body` (the fields after
// the header) and gives its bytes.
template <typename Body>
Bytes write_section(const TableHeader& header, Body&& body) {
  Bytes out(static_cast<std::size_t>(kMaxSectionBytes));
  SectionWriter w(out);
  w.long_header(header);
  body(w);
  const std::span<const uint8_t> s = w.finish();
  if (s.empty()) std::abort();  // the test's own mistake: too long
  out.resize(s.size());
  return out;
}

// The header of a long-form section.
inline TableHeader table_header(int table_id, int extension, int version, bool current,
                                int section_number, int last_section_number) {
  return {.table_id = static_cast<uint8_t>(table_id),
          .extension = static_cast<uint16_t>(extension),
          .version = static_cast<uint8_t>(version),
          .current = current,
          .section_number = static_cast<uint8_t>(section_number),
          .last_section_number = static_cast<uint8_t>(last_section_number)};
}

// A long-form section around `body`, with a correct length and CRC.
inline Bytes long_section(uint8_t table_id, int extension, int version, bool current,
                          int section_number, int last_section_number, const Bytes& body) {
  return write_section(
      table_header(table_id, extension, version, current, section_number, last_section_number),
      [&body](SectionWriter& w) { w.bytes(body); });
}

struct PatFields {
  int ts_id = 1;
  int version = 0;
  std::vector<std::pair<int, int>> programs{};  // program_number, PID
  int section_number = 0;
  int last_section_number = 0;
  bool current = true;
};

inline Bytes pat_section(const PatFields& f) {
  const TableHeader h =
      table_header(0x00, f.ts_id, f.version, f.current, f.section_number, f.last_section_number);
  return write_section(h, [&f](SectionWriter& w) {
    for (const auto& [program, pid] : f.programs) {
      w.u16(static_cast<uint32_t>(program));
      w.pid(pid);
    }
  });
}

struct EsFields {
  int stream_type = 0x03;
  int pid = 0;
  Bytes info{};  // ES_info descriptors
};

struct PmtFields {
  int program = 1;
  int version = 0;
  int pcr_pid = 0x1FFF;
  Bytes program_info{};  // descriptors
  std::vector<EsFields> streams{};
  bool current = true;
};

inline Bytes pmt_section(const PmtFields& f) {
  const TableHeader h = table_header(0x02, f.program, f.version, f.current, 0, 0);
  return write_section(h, [&f](SectionWriter& w) {
    w.pid(f.pcr_pid);
    w.length12(static_cast<int32_t>(f.program_info.size()));
    w.bytes(f.program_info);
    for (const EsFields& es : f.streams) {
      w.u8(static_cast<uint32_t>(es.stream_type));
      w.pid(es.pid);
      w.length12(static_cast<int32_t>(es.info.size()));
      w.bytes(es.info);
    }
  });
}

// A descriptor: tag, length, `data`.
inline Bytes descriptor(uint8_t tag, const Bytes& data) {
  Bytes d = {tag, static_cast<uint8_t>(data.size())};
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// The data of a service descriptor (0x48): service type, then the provider's
// and the service's names, each after its length.
inline Bytes service_descriptor(int service_type, const Bytes& provider, const Bytes& name) {
  Bytes d = {static_cast<uint8_t>(service_type), static_cast<uint8_t>(provider.size())};
  d.insert(d.end(), provider.begin(), provider.end());
  d.push_back(static_cast<uint8_t>(name.size()));
  d.insert(d.end(), name.begin(), name.end());
  return descriptor(0x48, d);
}

struct SdtServiceFields {
  int service_id = 1;
  bool eit_schedule = false;
  bool eit_present_following = false;
  int running_status = 4;
  bool free_ca = false;
  Bytes descriptors{};  // the loop, whole
};

struct SdtFields {
  int ts_id = 1;
  int network_id = 0x22;
  int version = 0;
  std::vector<SdtServiceFields> services{};
  int section_number = 0;
  int last_section_number = 0;
  bool current = true;
  int table_id = 0x42;
};

inline Bytes sdt_section(const SdtFields& f) {
  const TableHeader h = table_header(f.table_id, f.ts_id, f.version, f.current, f.section_number,
                                     f.last_section_number);
  return write_section(h, [&f](SectionWriter& w) {
    w.u16(static_cast<uint32_t>(f.network_id));
    w.u8(0xFF);  // reserved_future_use
    for (const SdtServiceFields& s : f.services) {
      w.u16(static_cast<uint32_t>(s.service_id));
      w.u8(0xFC | (s.eit_schedule ? 2U : 0U) | (s.eit_present_following ? 1U : 0U));
      // running_status and free_CA_mode above the loop's 12-bit length.
      w.u16(static_cast<uint32_t>(s.running_status & 7) << 13 | (s.free_ca ? 1U << 12 : 0U) |
            static_cast<uint32_t>(s.descriptors.size()));
      w.bytes(s.descriptors);
    }
  });
}

// One packet, spelled out. The payload is given whole (pointer field
// included where `unit_start` is set) and the rest of the packet is 0xFF.
struct RawPacket {
  int cc = 0;
  bool unit_start = false;
  Bytes payload{};
  int adaptation = -1;         // the adaptation field's length, -1 for none
  bool discontinuity = false;  // in the adaptation field (needs a length of 1 or more)
  bool has_payload = true;
  bool error = false;
  int scrambling = 0;
  uint8_t sync = 0x47;
};

inline TsPacket ts_packet(int pid, const RawPacket& r) {
  TsPacket p;
  p.fill(0xFF);
  p[0] = r.sync;
  p[1] = static_cast<uint8_t>((r.error ? 0x80 : 0) | (r.unit_start ? 0x40 : 0) | (pid >> 8 & 0x1F));
  p[2] = static_cast<uint8_t>(pid & 0xFF);
  p[3] = static_cast<uint8_t>((r.scrambling & 3) << 6 | (r.adaptation >= 0 ? 0x20 : 0) |
                              (r.has_payload ? 0x10 : 0) | (r.cc & 0x0F));
  std::size_t at = 4;
  if (r.adaptation >= 0) {
    p[at] = static_cast<uint8_t>(r.adaptation);
    if (r.adaptation > 0) p[at + 1] = r.discontinuity ? 0x80 : 0x00;
    at += 1 + static_cast<std::size_t>(r.adaptation);
  }
  if (at + r.payload.size() > p.size()) std::abort();  // the test's own mistake
  for (std::size_t i = 0; i < r.payload.size(); ++i) p[at + i] = r.payload[i];
  return p;
}

// Carries `sections` on `pid` from counter `first_cc` as an encoder does:
// back to back, several in a packet where they fit, with a pointer field in
// every packet where one begins and stuffing after the last. With `packed`
// false each section begins a packet of its own.
inline std::vector<TsPacket> packetize(int pid, const std::vector<Bytes>& sections,
                                       int first_cc = 0, bool packed = true) {
  std::vector<TsPacket> packets;
  std::size_t sec = 0;  // the section being written
  std::size_t off = 0;  // how much of it is written
  int cc = first_cc;
  while (sec < sections.size()) {
    RawPacket r{.cc = cc};
    const std::size_t tail = off == 0 ? 0 : sections[sec].size() - off;
    // A section begins here: the pointer field says after how many bytes.
    const bool begins = off == 0 || (packed && tail < 183 && sec + 1 < sections.size());
    std::size_t room = 184;
    if (begins) {
      r.unit_start = true;
      r.payload.push_back(static_cast<uint8_t>(tail));
      room = 183;
    }
    const auto put = [&](std::size_t n) {
      const Bytes& s = sections[sec];
      r.payload.insert(r.payload.end(), s.begin() + static_cast<std::ptrdiff_t>(off),
                       s.begin() + static_cast<std::ptrdiff_t>(off + n));
      off += n;
      room -= n;
      if (off == s.size()) {
        ++sec;
        off = 0;
      }
    };
    if (off > 0) put(std::min(room, tail));
    bool first = true;
    while (begins && room > 0 && sec < sections.size() && off == 0 && (packed || first)) {
      put(std::min(room, sections[sec].size()));
      first = false;
    }
    packets.push_back(ts_packet(pid, r));
    cc = (cc + 1) & 0x0F;
  }
  return packets;
}

}  // namespace tesmira::test
