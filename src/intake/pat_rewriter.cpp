#include "intake/pat_rewriter.h"

#include <cstring>

#include "intake/crc32.h"

namespace tesmira {

namespace {

// Byte 3 of our packets: a payload and no adaptation field.
constexpr uint8_t kPayloadOnly = kPayload;
// Offsets in our packet: the pointer field, then the section.
constexpr std::size_t kPointerField = 4;
constexpr std::size_t kSection = 5;
// section_length of a PAT with one entry: the fixed fields, one entry, the CRC.
constexpr int32_t kSingleLength = 5 + 4 + 4;

}  // namespace

void write_null_packet(uint8_t* out) {
  std::memset(out, kStuffingByte, kPacketBytes);
  out[0] = kSyncByte;
  out[1] = static_cast<uint8_t>(kNullPid >> 8);
  out[2] = static_cast<uint8_t>(kNullPid & 0xFF);
  out[3] = kPayloadOnly;
}

PatRewriter::PatRewriter(int32_t service)
    : service_(service), assembler_(kPsiMaxSectionLength), collector_(service) {}

void PatRewriter::reset() {
  assembler_.reset();
  collector_.reset();
  mode_ = Mode::waiting;
}

void PatRewriter::build(uint16_t transport_stream_id, uint8_t version, int32_t pmt_pid) {
  if (built_ && built_ts_id_ == transport_stream_id && built_version_ == version &&
      built_pmt_pid_ == pmt_pid) {
    return;
  }
  ours_.fill(kStuffingByte);
  ours_[0] = kSyncByte;
  ours_[1] = kPayloadUnitStart;  // and PID 0
  ours_[2] = 0;
  ours_[3] = kPayloadOnly;
  ours_[kPointerField] = 0;
  uint8_t* s = ours_.data() + kSection;
  s[0] = kPatTableId;
  s[1] = 0xB0;  // section_syntax_indicator, '0', reserved; length below 256
  s[2] = kSingleLength;
  s[3] = static_cast<uint8_t>(transport_stream_id >> 8);
  s[4] = static_cast<uint8_t>(transport_stream_id & 0xFF);
  s[5] = static_cast<uint8_t>(0xC0 | (version & 0x1F) << 1 | 1);  // reserved, version, current
  s[6] = 0;                                                       // section_number
  s[7] = 0;                                                       // last_section_number
  s[8] = static_cast<uint8_t>(service_ >> 8);
  s[9] = static_cast<uint8_t>(service_ & 0xFF);
  s[10] = static_cast<uint8_t>(0xE0 | pmt_pid >> 8);
  s[11] = static_cast<uint8_t>(pmt_pid & 0xFF);
  const std::size_t body = kSectionHeaderBytes + kSingleLength - 4;
  const uint32_t crc = section_crc32(std::span<const uint8_t>(s, body));
  for (std::size_t i = 0; i < 4; ++i) s[body + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  built_ = true;
  built_ts_id_ = transport_stream_id;
  built_version_ = version;
  built_pmt_pid_ = pmt_pid;
}

bool PatRewriter::rewrite(const uint8_t* packet, uint8_t* out) {
  if (packet_pid(packet) != kPatPid) {
    if (out != packet) std::memcpy(out, packet, kPacketBytes);
    return true;
  }
  const PacketVerdict verdict = assembler_.push(packet);
  bool ours = false;
  std::span<const uint8_t> section;
  while (assembler_.next(section)) {
    if (parse_pat(section, scratch_) != SectionFault::none || !scratch_.header.current) continue;
    const int32_t pmt_pid = pat_pmt_pid(scratch_, service_);
    if (pmt_pid != kNoPid) {
      build(scratch_.header.extension, scratch_.header.version, pmt_pid);
      mode_ = Mode::single;
      ours = true;
    }
    if (collector_.take(scratch_) == PatCollector::Step::complete &&
        collector_.summary().pmt_pid == kNoPid) {
      mode_ = Mode::original;
    }
  }

  if (ours) {
    std::memcpy(out, ours_.data(), kPacketBytes);
  } else if (mode_ == Mode::original &&
             (verdict == PacketVerdict::taken || verdict == PacketVerdict::discontinuity)) {
    if (out != packet) std::memcpy(out, packet, kPacketBytes);
  } else {
    return false;
  }
  out[3] = static_cast<uint8_t>((out[3] & ~kContinuityCounter) | cc_);
  cc_ = (cc_ + 1) & kContinuityCounter;
  return true;
}

void PatRewriter::rewrite_in_place(uint8_t* packet) {
  if (!rewrite(packet, packet)) write_null_packet(packet);
}

void rewrite_pat_packets(PatRewriter& rewriter, uint8_t* data, int32_t count) {
  if (data == nullptr) return;
  for_each_whole_packet(data, count, [&rewriter](uint8_t* packet) {
    if (packet_pid(packet) == kPatPid) rewriter.rewrite_in_place(packet);
  });
}

}  // namespace tesmira
