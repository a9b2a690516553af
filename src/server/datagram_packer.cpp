#include "server/datagram_packer.h"

#include <cstring>
#include <limits>

#include "server/satip_rtcp.h"

namespace tesmira {

uint32_t rtp_timestamp_us(int64_t now_us) {
  // Whole ticks since the clock's zero; only differences mean anything.
  const auto us = static_cast<uint64_t>(now_us);
  const uint64_t ticks = us / 1000000 * kRtpClock_Hz + us % 1000000 * kRtpClock_Hz / 1000000;
  return static_cast<uint32_t>(ticks);
}

void write_rtp_header(uint8_t* out, uint16_t sequence, uint32_t timestamp, uint32_t ssrc) {
  out[0] = kRtpVersionByte;
  out[1] = kRtpPayloadMp2t;
  out[2] = static_cast<uint8_t>(sequence >> 8);
  out[3] = static_cast<uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    out[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
}

DatagramPacker::DatagramPacker(bool rtp, uint32_t ssrc, uint16_t first_sequence)
    : rtp_(rtp), ssrc_(ssrc), sequence_(first_sequence) {}

bool DatagramPacker::add(const uint8_t* packet, int64_t now_us) {
  if (count_ >= kPacketsPerDatagram) return true;
  if (count_ == 0) first_us_ = now_us;
  std::memcpy(bytes_.data() + kRtpHeaderBytes + size_t(count_) * kPacketBytes, packet,
              kPacketBytes);
  ++count_;
  return count_ == kPacketsPerDatagram;
}

int64_t DatagramPacker::due_us() const {
  if (count_ == 0) return std::numeric_limits<int64_t>::max();
  return first_us_ + kDatagramWait_us;
}

std::span<const uint8_t> DatagramPacker::take(int64_t now_us) {
  if (count_ == 0) return {};
  const size_t payload = size_t(count_) * kPacketBytes;
  count_ = 0;
  if (!rtp_) return {bytes_.data() + kRtpHeaderBytes, payload};
  write_rtp_header(bytes_.data(), sequence_, rtp_timestamp_us(now_us), ssrc_);
  ++sequence_;
  return {bytes_.data(), kRtpHeaderBytes + payload};
}

}  // namespace tesmira
