/*
 * Writes and finds sections in the one layout where the section begins at byte 5 of a payload-only
 * packet.
 */
#include "sim/src/psi.h"

#include <cstring>

#include "common/section_crc.h"
#include "sim/src/ts_file.h"

namespace ksim {

// The section may have at most 183 bytes, the 188 of a packet less the five before it.
void section_packet(int pid, const uint8_t* section, size_t size, uint8_t* out) {
  std::memset(out, 0xFF, kPacketSize);
  out[0] = kSyncByte;
  out[1] = static_cast<uint8_t>(0x40 | (pid >> 8));
  out[2] = static_cast<uint8_t>(pid & 0xFF);
  out[3] = 0x10;
  out[4] = 0;
  std::memcpy(out + kSectionStart, section, size);
}

size_t finish_section(uint8_t* s, size_t body_end, uint8_t flags) {
  const size_t length = body_end + kCrcBytes - 3;
  s[1] = static_cast<uint8_t>(flags | (length >> 8));
  s[2] = static_cast<uint8_t>(length & 0xFF);
  // The CRC covers the length field, so that is written first. With body_end 20 the length is 21
  // and the whole section 24 bytes.
  const uint32_t crc = kelvane::section_crc32(s, body_end);
  for (int i = 0; i < kCrcBytes; ++i) s[body_end + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return body_end + kCrcBytes;
}

const uint8_t* whole_section(const uint8_t* packet, uint8_t table_id, int fixed, int& size) {
  if ((packet[1] & 0x40) == 0 || (packet[3] & 0x30) != 0x10 || packet[4] != 0) return nullptr;
  const uint8_t* s = packet + kSectionStart;
  if (s[0] != table_id) return nullptr;
  size = 3 + (get16(s + 1) & 0x0FFF);
  if (size < fixed + kCrcBytes || kSectionStart + size > kPacketSize) return nullptr;
  return s;
}

}  // namespace ksim
