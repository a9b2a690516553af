// The datagrams of a network output: seven transport packets each, behind
// an RTP header (payload type 33, MPEG-2 transport stream) or bare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "intake/ts_packet.h"

namespace tesmira {

// Transport packets in a full datagram: 7 x 188 = 1316 bytes, the most that
// fits an Ethernet frame with the IP, UDP and RTP headers.
inline constexpr int32_t kPacketsPerDatagram = 7;
inline constexpr size_t kDatagramPayloadBytes = size_t{kPacketsPerDatagram} * kPacketBytes;

// The RTP fixed header: version 2, no padding, no extension, no
// contributing sources, no marker; then sequence, timestamp and SSRC.
inline constexpr size_t kRtpHeaderBytes = 12;
inline constexpr uint8_t kRtpVersionByte = 0x80;  // V=2, P=0, X=0, CC=0
inline constexpr uint8_t kRtpPayloadMp2t = 33;    // M=0, PT=33

// How long the first packet of a datagram may wait for the other six, in
// microseconds: a slow stream (a radio service, one PID of a few kB/s)
// leaves in shorter datagrams rather than waiting, so no packet is held
// back longer than this.
inline constexpr int64_t kDatagramWait_us = 5000;

// The 90 kHz RTP timestamp (kRtpClock_Hz) at `now_us` microseconds of a
// steady clock, wrapping at 32 bits: to the tick, where the SAT>IP sender
// report's rtp_timestamp() takes milliseconds. Pure.
uint32_t rtp_timestamp_us(int64_t now_us);

// Writes the 12-byte RTP header to `out`. Pure.
void write_rtp_header(uint8_t* out, uint16_t sequence, uint32_t timestamp, uint32_t ssrc);

// Pure: the clock is passed in; one thread.
class DatagramPacker {
 public:
  // `rtp`: with the header; else raw UDP. `first_sequence`: the first
  // datagram's sequence number (random, as RTP asks).
  DatagramPacker(bool rtp, uint32_t ssrc, uint16_t first_sequence);

  // Adds one transport packet (kPacketBytes at `packet`) that came at
  // `now_us`. True when the datagram is full: take() it before the next add.
  bool add(const uint8_t* packet, int64_t now_us);

  // Packets waiting in the datagram.
  int32_t pending() const { return count_; }

  // When the waiting datagram must leave however short it is (its first
  // packet's time plus kDatagramWait_us); INT64_MAX when none waits.
  int64_t due_us() const;

  // The waiting datagram, finished at `now_us` (the timestamp of sending)
  // with the next sequence number; empty when no packet waits. The bytes
  // stay valid until the next add.
  std::span<const uint8_t> take(int64_t now_us);

  // The sequence number the next datagram gets.
  uint16_t next_sequence() const { return sequence_; }

 private:
  bool rtp_;
  uint32_t ssrc_;
  uint16_t sequence_;
  int32_t count_ = 0;
  int64_t first_us_ = 0;
  std::array<uint8_t, kRtpHeaderBytes + kDatagramPayloadBytes> bytes_{};
};

}  // namespace tesmira
