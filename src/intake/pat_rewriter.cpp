#include "intake/pat_rewriter.h"

#include <cstring>

#include "psi/section.h"

namespace tesmira {

namespace {

// Byte 3 of our packets: a payload and no adaptation field.
constexpr uint8_t kPayloadOnly = kPayload;
// Offsets in our packet: the pointer field, then the section.
constexpr std::size_t kPointerField = 4;
constexpr std::size_t kSection = 5;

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
  SectionWriter section(std::span<uint8_t>(ours_).subspan(kSection));
  section.long_header(TableHeader{.table_id = kPatTableId,
                                  .extension = transport_stream_id,
                                  .version = version,
                                  .current = true});
  section.u16(static_cast<uint32_t>(service_));
  section.pid(pmt_pid);
  static_cast<void>(section.finish());  // 16 bytes: they fit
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
