#include "server/net_settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "log/log_capture.h"
#include "platform/socket.h"
#include "server/net_in.h"

namespace tesmira {
namespace {

TEST(NetSettings, LooksUpInOrderWithDefaults) {
  testing::LogCapture log;
  const NetSettings s = read_net_settings(SettingsStore{});
  EXPECT_EQ(s.kicker_stream_speed, 10000);
  EXPECT_EQ(s.log_send_info, 1);
  EXPECT_EQ(s.max_buffering_time, 1000);
  EXPECT_EQ(s.max_buffer_size, 1048576);
  EXPECT_EQ(s.listen_port, 801);
  EXPECT_EQ(s.listen_ip, "");
  const std::vector<std::string> expected = {
      "** conf_int: kicker_stream_speed=10000", "** conf_int: log_send_info=1",
      "** conf_int: max_buffering_time=1000",   "** conf_int: max_buffer_size=1048576",
      "** conf_int: listen_port=801",           "** conf_string: listen_ip="};
  EXPECT_EQ(log.messages(), expected);
}

TEST(NetSettings, ReadsValuesAndLooksUpSendBufferSizeApart) {
  testing::LogCapture log;
  const SettingsStore store = {{"kicker_stream_speed", "0"},   {"log_send_info", "0"},
                               {"max_buffering_time", "1005"}, {"max_buffer_size", "1k"},
                               {"listen_port", "65537"},       {"listen_ip", "127.0.0.1"},
                               {"inbuffer_size", "0x100"}};
  const NetSettings s = read_net_settings(store);
  EXPECT_EQ(s.kicker_stream_speed, 0);
  EXPECT_EQ(s.log_send_info, 0);
  EXPECT_EQ(s.max_buffering_time, 1005);
  EXPECT_EQ(s.max_buffer_size, 1024);
  EXPECT_EQ(s.listen_port, 65537);
  EXPECT_EQ(s.listen_ip, "127.0.0.1");
  // Six echoes, inbuffer_size not among them, and the port's warning after its echo.
  const std::vector<std::string> m = log.messages();
  ASSERT_EQ(m.size(), 7U);
  EXPECT_EQ(m[4], "** conf_int: listen_port=65537");
  EXPECT_EQ(m[5], "listen_port 65537 is outside 0 to 65535: its low 16 bits are used, port 1.");
  EXPECT_EQ(read_send_buffer_size(store), 256);
  EXPECT_EQ(log.messages().back(), "** conf_int: inbuffer_size=256");
}

TEST(NetSettings, QuantumBatchTimeAndSendDeadline) {
  constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t max_buffering_time;
    int64_t quantum;
    int64_t batch_time;
    int64_t send_deadline;  // 10 s, or three batch times when longer
  };
  const Case cases[] = {
      {1000, 100, 1000, 10000},
      {1005, 100, 1005, 10000},
      {3333, 333, 3333, 10000},
      {3334, 333, 3334, 10002},
      {60000, 6000, 60000, 180000},
      {19, 1, 19, 10000},
      {10, 1, 10, 10000},
      {9, 1, 9, 10000},
      {1, 1, 1, 10000},
      {0, 1, 1, 10000},
      {-50, 1, 1, 10000},
      {std::numeric_limits<int32_t>::min(), 1, 1, 10000},
      {std::numeric_limits<int32_t>::max(), 214748364, kMax32, 3 * kMax32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_buffering_time);
    EXPECT_EQ(quantum_ms(c.max_buffering_time), c.quantum);
    EXPECT_EQ(batch_time_ms(c.max_buffering_time), c.batch_time);
    EXPECT_EQ(send_deadline_ms(c.max_buffering_time), c.send_deadline);
  }
}

TEST(NetSettings, BatchRateOverNominalTime) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int64_t fill;  // 32 bits in use; 64 keeps the table free of padding
    int64_t quanta;
    int64_t quantum;
    int64_t rate;
  };
  const Case cases[] = {
      {0, 10, 100, 0},
      {10000, 10, 100, 10000},
      {9999, 10, 100, 9999},
      {1048576, 1, 100, 10485760},  // full after the first quantum: fill / 0.1
      {7, 11, 100, 6},              // 7 / 1.1, truncated
      {1, 3, 100, 3},               // 1 / 0.3
      {500, 1, 1, 500000},
      {kMax, 1, 1, kMax},  // saturates instead of overflowing
      {kMax, 1, 100, kMax},
      {100, 0, 100, 100000},  // no time slept: the divisor is 1 ms
      {100, 5, 0, 100000},
      {-1000, 1, 1, -1000000},
      {std::numeric_limits<int32_t>::min(), 1, 1, std::numeric_limits<int32_t>::min()},
      {1, std::numeric_limits<int64_t>::max(), 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fill << " over " << c.quanta << " x " << c.quantum);
    EXPECT_EQ(batch_rate(static_cast<int32_t>(c.fill), c.quanta, c.quantum), c.rate);
  }
}

TEST(NetSettings, PortIsTheLowSixteenBits) {
  EXPECT_EQ(listen_port_bits(801), 801);
  EXPECT_EQ(listen_port_bits(65535), 65535);
  EXPECT_EQ(listen_port_bits(65536), 0);
  EXPECT_EQ(listen_port_bits(65537), 1);
  EXPECT_EQ(listen_port_bits(-1), 65535);
}

TEST(NetSettings, ListenIpIsADottedAddressTheWildcardIncluded) {
  uint32_t address = 1;
  EXPECT_TRUE(parse_listen_ip("127.0.0.1", address));
  EXPECT_EQ(address, platform::parse_ipv4("127.0.0.1"));
  EXPECT_TRUE(parse_listen_ip("192.168.1.20", address));
  // Every interface.
  EXPECT_TRUE(parse_listen_ip("0.0.0.0", address));
  EXPECT_EQ(address, 0U);
  for (const char* bad : {"", "localhost", "1.2.3", "256.1.1.1", "127.0.0.1 ", "255.255.255.255"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_listen_ip(bad, address));
  }
}

TEST(NetSettings, ResponseHeaderBytes) {
  const std::string expected = "HTTP/1.0 200 OK\x0aServer: tesmira. v" TESMIRA_VERSION
                               "\x0a"
                               "Content-Type: binary\x0a\x0a";
  EXPECT_EQ(std::string(kResponseHeader, kResponseHeaderBytes), expected);
  EXPECT_EQ(kResponseHeaderBytes, expected.size()) << "no terminating zero";
}

}  // namespace
}  // namespace tesmira
