#include "server/satip_rtcp.h"

#include <algorithm>

namespace tesmira {

namespace {

constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kSourceDescription = 202;
constexpr uint8_t kApplication = 204;
constexpr uint8_t kCname = 1;
// Longest text an SDES item or the application packet carries, in bytes.
constexpr size_t kMaxItemBytes = 255;
constexpr size_t kMaxReportBytes = 1024;

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

// Pads a packet to whole words and writes its length into its header (its
// words less one).
void finish(std::vector<uint8_t>& packet) {
  while (packet.size() % 4 != 0) packet.push_back(0);
  const auto words = static_cast<uint32_t>(packet.size() / 4 - 1);
  packet[2] = static_cast<uint8_t>(words >> 8);
  packet[3] = static_cast<uint8_t>(words);
}

}  // namespace

uint64_t ntp_time(int64_t wall_ms) {
  const int64_t ms = std::max<int64_t>(wall_ms, 0);
  const uint64_t seconds = static_cast<uint64_t>(ms / 1000) + kNtpUnixOffset_s;
  const uint64_t fraction = (static_cast<uint64_t>(ms % 1000) << 32) / 1000;
  return seconds << 32 | fraction;
}

uint32_t rtp_timestamp(int64_t monotonic_ms) {
  // Wraps as RTP timestamps do.
  return static_cast<uint32_t>(static_cast<uint64_t>(monotonic_ms) *
                               static_cast<uint64_t>(kRtpClock_Hz / 1000));
}

std::vector<uint8_t> rtcp_sender_report(const RtcpSenderFigures& f) {
  std::vector<uint8_t> p = {kVersion2, kSenderReport, 0, 0};
  put32(p, f.ssrc);
  const uint64_t ntp = ntp_time(f.wall_ms);
  put32(p, static_cast<uint32_t>(ntp >> 32));
  put32(p, static_cast<uint32_t>(ntp));
  put32(p, f.rtp_timestamp);
  put32(p, f.packets);
  put32(p, f.octets);
  finish(p);
  return p;
}

std::vector<uint8_t> rtcp_cname(uint32_t ssrc, std::string_view cname) {
  // One chunk: the source, its CNAME item, and the end of the item list.
  std::vector<uint8_t> p = {kVersion2 | 1, kSourceDescription, 0, 0};
  put32(p, ssrc);
  const std::string_view name = cname.substr(0, kMaxItemBytes);
  p.push_back(kCname);
  p.push_back(static_cast<uint8_t>(name.size()));
  p.insert(p.end(), name.begin(), name.end());
  // At least one zero ends the list; more pad it to whole words.
  p.push_back(0);
  finish(p);
  return p;
}

std::vector<uint8_t> rtcp_satip_app(uint32_t ssrc, std::string_view report) {
  std::vector<uint8_t> p = {kVersion2, kApplication, 0, 0};
  put32(p, ssrc);
  for (const char c : std::string_view("SES1")) p.push_back(static_cast<uint8_t>(c));
  const std::string_view text = report.substr(0, kMaxReportBytes);
  put16(p, 0);
  put16(p, static_cast<uint32_t>(text.size()));
  p.insert(p.end(), text.begin(), text.end());
  finish(p);
  return p;
}

std::vector<uint8_t> rtcp_satip_compound(const RtcpSenderFigures& figures, std::string_view cname,
                                         std::string_view report) {
  std::vector<uint8_t> out = rtcp_sender_report(figures);
  const std::vector<uint8_t> sdes = rtcp_cname(figures.ssrc, cname);
  const std::vector<uint8_t> app = rtcp_satip_app(figures.ssrc, report);
  out.insert(out.end(), sdes.begin(), sdes.end());
  out.insert(out.end(), app.begin(), app.end());
  return out;
}

}  // namespace tesmira
