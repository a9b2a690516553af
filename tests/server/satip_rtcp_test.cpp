#include "server/satip_rtcp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tesmira {
namespace {

TEST(SatipRtcp, ClocksOfTheReport) {
  // 1970 in NTP time, half a second, and a time in 2027.
  EXPECT_EQ(ntp_time(0), uint64_t{kNtpUnixOffset_s} << 32);
  EXPECT_EQ(ntp_time(500), (uint64_t{kNtpUnixOffset_s} << 32) | 0x80000000u);
  EXPECT_EQ(ntp_time(1'798'761'600'250) >> 32, 1'798'761'600u + kNtpUnixOffset_s);
  EXPECT_EQ(static_cast<uint32_t>(ntp_time(1'798'761'600'250)), 0x40000000u);
  EXPECT_EQ(rtp_timestamp(0), 0u);
  EXPECT_EQ(rtp_timestamp(1000), 90'000u);
  // It wraps as 32 bits do.
  EXPECT_EQ(rtp_timestamp(47'721'859), static_cast<uint32_t>(47'721'859ull * 90));
}

TEST(SatipRtcp, PacketBytes) {
  RtcpSenderFigures f;
  f.ssrc = 0x11223344;
  f.wall_ms = 500;
  f.rtp_timestamp = 0xAABBCCDD;
  f.packets = 7;
  f.octets = 0x01020304;
  const std::vector<uint8_t> sr = {
      0x80, 200,  0x00, 0x06, 0x11, 0x22, 0x33, 0x44,  // V=2, SR, 6 words more, the source
      0x83, 0xAA, 0x7E, 0x80, 0x80, 0x00, 0x00, 0x00,  // NTP: 1970 plus half a second
      0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x00, 0x00, 0x07,  // RTP time, packets
      0x01, 0x02, 0x03, 0x04,                          // octets
  };
  EXPECT_EQ(rtcp_sender_report(f), sr);

  // "box": 2 + 3 bytes of item and one zero end it at whole words.
  const std::vector<uint8_t> sdes = {0x81, 202, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44,
                                     1,    3,   'b',  'o',  'x',  0,    0,    0};
  EXPECT_EQ(rtcp_cname(f.ssrc, "box"), sdes);
  // An item that ends at a word's end still gets its zero, and a word more.
  EXPECT_EQ(rtcp_cname(f.ssrc, "ab").size(), 16u);

  const std::string report = "ver=1.0;src=1;tuner=1,240,1,7,12402,v,dvbs,,,,27500,34;pids=0";
  std::vector<uint8_t> app = {
      0x80, 204, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44,
      'S',  'E', 'S',  '1',  0x00, 0x00, 0x00, static_cast<uint8_t>(report.size())};
  app.insert(app.end(), report.begin(), report.end());
  while (app.size() % 4 != 0) app.push_back(0);
  app[3] = static_cast<uint8_t>(app.size() / 4 - 1);
  EXPECT_EQ(report.size(), 61u);
  EXPECT_EQ(rtcp_satip_app(f.ssrc, report), app);

  std::vector<uint8_t> compound = sr;
  compound.insert(compound.end(), sdes.begin(), sdes.end());
  compound.insert(compound.end(), app.begin(), app.end());
  EXPECT_EQ(rtcp_satip_compound(f, "box", report), compound);
}

}  // namespace
}  // namespace tesmira
