// Builds transport packets for the intake tests, and the log line of a
// continuity break among them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tesmira::test {

using Packet = std::array<uint8_t, 188>;

// Header fields of one packet; the payload bytes are a counting pattern.
struct PacketFields {
  int pid = 0x100;
  int cc = 0;
  bool unit_start = false;
  int pointer = 0;          // byte 4
  bool payload = true;      // 0x10
  bool adaptation = false;  // 0x20
  bool error = false;       // 0x80 of byte 1
  int scrambling = 0;       // 0..3, bits 0xC0
  uint8_t sync = 0x47;
  // An adaptation field of one byte whose discontinuity indicator is set;
  // takes the place of the pointer field.
  bool discontinuity = false;
};

inline Packet make_packet(const PacketFields& s) {
  Packet p{};
  for (std::size_t i = 4; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i);
  p[0] = s.sync;
  p[1] = static_cast<uint8_t>((s.error ? 0x80 : 0) | (s.unit_start ? 0x40 : 0) |
                              ((s.pid >> 8) & 0x1F));
  p[2] = static_cast<uint8_t>(s.pid & 0xFF);
  p[3] = static_cast<uint8_t>((s.scrambling & 3) << 6 | (s.adaptation ? 0x20 : 0) |
                              (s.payload ? 0x10 : 0) | (s.cc & 0x0F));
  p[4] = static_cast<uint8_t>(s.pointer);
  if (s.discontinuity) {
    p[3] |= 0x20;
    p[4] = 1;
    p[5] = 0x80;
  }
  return p;
}

// Shorthands for payload-only packets.
inline Packet unit_start(int pid, int cc, int pointer = 0) {
  return make_packet({.pid = pid, .cc = cc, .unit_start = true, .pointer = pointer});
}
inline Packet continuation(int pid, int cc) { return make_packet({.pid = pid, .cc = cc}); }

// Several packets back to back, as one delivery.
inline std::vector<uint8_t> join(const std::vector<Packet>& packets) {
  std::vector<uint8_t> bytes;
  for (const Packet& p : packets) bytes.insert(bytes.end(), p.begin(), p.end());
  return bytes;
}

// The log line for a packet of `pid` with counter `cc` where `must` was due.
inline std::string break_line(int pid, int cc, int must) {
  return "ts: discontinuity (pid = " + std::to_string(pid) + ", cc = " + std::to_string(cc) +
         ", must be " + std::to_string(must) + ")";
}

}  // namespace tesmira::test
