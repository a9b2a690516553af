// The RTCP packets that go with a SAT>IP stream: a sender report, the
// source's name (SDES CNAME) and the SAT>IP application packet ("SES1")
// carrying the tuner's report, built from figures the caller gives
// (the clock included). Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tesmira {

// The RTP clock of an MPEG transport stream, in Hz.
inline constexpr int64_t kRtpClock_Hz = 90'000;
// Seconds from 1900 (the NTP era) to 1970 (the Unix one).
inline constexpr uint64_t kNtpUnixOffset_s = 2'208'988'800;
// How often the application packet is sent, in ms.
inline constexpr int64_t kSatipRtcpInterval_ms = 200;

// What a sender report says.
struct RtcpSenderFigures {
  uint32_t ssrc = 0;
  int64_t wall_ms = 0;         // the wall clock, ms since 1970
  uint32_t rtp_timestamp = 0;  // the same moment on the RTP clock
  uint32_t packets = 0;        // RTP packets sent so far (wrapping)
  uint32_t octets = 0;         // their payload bytes (wrapping)
};

// The 64-bit NTP time (seconds since 1900 above, the fraction below) of a
// wall-clock time.
uint64_t ntp_time(int64_t wall_ms);

// The RTP timestamp of a time on the stream's monotonic clock.
uint32_t rtp_timestamp(int64_t monotonic_ms);

// A sender report without reception blocks (28 bytes).
std::vector<uint8_t> rtcp_sender_report(const RtcpSenderFigures& figures);

// A source description with its CNAME only, padded to whole words.
std::vector<uint8_t> rtcp_cname(uint32_t ssrc, std::string_view cname);

// The SAT>IP application packet: subtype 0, name "SES1", then a 16-bit
// identifier (0), the report's length in 16 bits and the report, padded
// with zeros to whole words.
std::vector<uint8_t> rtcp_satip_app(uint32_t ssrc, std::string_view report);

// The compound packet sent every kSatipRtcpInterval_ms: the sender report,
// the CNAME and the application packet.
std::vector<uint8_t> rtcp_satip_compound(const RtcpSenderFigures& figures, std::string_view cname,
                                         std::string_view report);

}  // namespace tesmira
