/*
 * Learns a programme's map from the passing packets and keeps a ready-made map packet with one
 * more entry. Packets pass one by one through take(): the PAT sets the programme and its map PID,
 * a map on that PID is turned into the changed one, and from then on packets of the chosen stream
 * can be copied. Learning goes on while the stream is absent, so copies can start as soon as it is
 * switched on.
 */
#include "sim/src/extra_stream.h"

#include <cstring>

#include "common/section_crc.h"
#include "sim/src/psi.h"
#include "sim/src/source.h"

namespace ksim {

namespace {

bool is_audio(int stream_type) {
  switch (stream_type) {
    case 0x03:  // MPEG-1 audio
    case 0x04:  // MPEG-2 audio
    case 0x0F:  // AAC
    case 0x11:  // LATM AAC
    case 0x81:  // AC-3
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ExtraStream::take(uint8_t* packet) {
  if (extra_pid_ == kNoExtraPid) return false;
  const int pid = packet_pid(packet);
  if (pid == 0) {
    learn_pat(packet);
    return false;
  }
  if (pid == pmt_pid_) {
    learn_pmt(packet);
    int size = 0;
    // Compares the CRC because changed_ may stem from another map: learn_pmt() ignores one of a
    // different programme on the same PID, and that one must pass unaltered.
    if (present_ && changed_ready_ &&
        whole_section(packet, kPmtTableId, kPmtFixed, size) != nullptr &&
        get32(packet + kSectionStart + size - kCrcBytes) == learnt_crc_) {
      // The original's header, with its continuity counter, and the changed map.
      std::memcpy(packet + 4, changed_.data() + 4, kPacketSize - 4);
    }
    return false;
  }
  if (!present_ || pid != copied_pid_ || !changed_ready_) return false;
  std::memcpy(copy_.data(), packet, kPacketSize);
  // Keeps the three flag bits above the PID, so the extra PID must fit 13 bits: 0x0123 puts 0x01
  // into the low five bits here and 0x23 into the next byte.
  copy_[1] = static_cast<uint8_t>((copy_[1] & 0xE0) | (extra_pid_ >> 8));
  copy_[2] = static_cast<uint8_t>(extra_pid_ & 0xFF);
  return true;
}

void ExtraStream::learn_pat(const uint8_t* packet) {
  int size = 0;
  const uint8_t* s = whole_section(packet, kPatTableId, kPatFixed, size);
  if (s == nullptr) return;
  for (int at = kPatFixed; at + 4 <= size - kCrcBytes; at += 4) {
    const int program = get16(s + at);
    // Programme number 0 announces the network PID, not a map.
    if (program == 0) continue;
    const int pmt_pid = get16(s + at + 2) & 0x1FFF;
    if (program != program_ || pmt_pid != pmt_pid_) {
      program_ = program;
      pmt_pid_ = pmt_pid;
      // The old map no longer applies, so copying stops until learn_pmt() has built a new one.
      changed_ready_ = false;
    }
    return;
  }
}

void ExtraStream::learn_pmt(const uint8_t* packet) {
  int size = 0;
  const uint8_t* s = whole_section(packet, kPmtTableId, kPmtFixed, size);
  if (s == nullptr || get16(s + 3) != program_) return;
  const uint32_t crc = get32(s + size - kCrcBytes);
  if (changed_ready_ && crc == learnt_crc_) return;
  changed_ready_ = false;
  // The stream to copy: the first audio stream, else the first stream.
  const int loop_end = size - kCrcBytes;
  int at = kPmtFixed + (get16(s + 10) & 0x0FFF);
  int chosen = -1;
  // An entry is five bytes plus its descriptors, whose length is in the low 12 bits of its last
  // two bytes.
  for (int es = at; es + 5 <= loop_end; es += 5 + (get16(s + es + 3) & 0x0FFF)) {
    if (es + 5 + (get16(s + es + 3) & 0x0FFF) > loop_end) return;  // a broken loop
    if ((get16(s + es + 1) & 0x1FFF) == extra_pid_) return;        // already listed
    // The first audio entry displaces an earlier entry of another kind; later audio entries do not
    // displace it.
    if (chosen < 0 || (is_audio(s[es]) && !is_audio(s[chosen]))) chosen = es;
  }
  if (chosen < 0) return;
  const int entry = 5 + (get16(s + chosen + 3) & 0x0FFF);
  if (kSectionStart + size + entry > kPacketSize) return;  // the new map would not fit
  copied_pid_ = get16(s + chosen + 1) & 0x1FFF;

  changed_.fill(0xFF);
  std::memcpy(changed_.data(), packet, kSectionStart);
  uint8_t* out = changed_.data() + kSectionStart;
  std::memcpy(out, s, static_cast<size_t>(loop_end));
  std::memcpy(out + loop_end, s + chosen, static_cast<size_t>(entry));
  put16(out + loop_end + 1, 0xE000 | extra_pid_);
  const int body_end = loop_end + entry;
  // The length field leaves out the three bytes up to its own end but includes the CRC.
  put16(out + 1, 0xB000 | (body_end + kCrcBytes - 3));
  // The next version, so that a receiver reads the map again.
  out[5] = static_cast<uint8_t>((out[5] & 0xC1) | ((((out[5] >> 1) + 1) & 0x1F) << 1));
  const uint32_t new_crc = kelvane::section_crc32(out, static_cast<size_t>(body_end));
  for (int i = 0; i < kCrcBytes; ++i) {
    out[body_end + i] = static_cast<uint8_t>(new_crc >> (24 - 8 * i));
  }
  learnt_crc_ = crc;
  changed_ready_ = true;
}

}  // namespace ksim
