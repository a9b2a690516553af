#include "server/bind_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/socket.h"

namespace tesmira {
namespace {

struct BindCase {
  int error;
  const char* hint;
};

TEST(BindReport, FailureNamesAddressPortReasonAndHint) {
  const uint32_t address = platform::parse_ipv4("192.168.1.20");
  const BindCase cases[] = {
      {EACCES, "; ports below 1024 need root or CAP_NET_BIND_SERVICE"},
      {EADDRINUSE, "; another program serves this port"},
      {EADDRNOTAVAIL, "; not an address of this host"},
      {EINVAL, ""},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(bind_failure_line(address, 801, c.error),
              std::string("Cannot bind 192.168.1.20:801: ") + std::strerror(c.error) + c.hint);
  }
}

TEST(BindReport, ListeningLineAndBadAddress) {
  EXPECT_EQ(listening_line(platform::parse_ipv4("192.168.1.20"), 801),
            "Listening on 192.168.1.20:801");
  EXPECT_EQ(listening_line(0, 65535), "Listening on 0.0.0.0:65535");
  EXPECT_EQ(client_line(platform::parse_ipv4("192.168.1.30"), 50412),
            "Client from 192.168.1.30:50412.");
  EXPECT_EQ(bad_listen_ip_line("localhost"),
            "Cannot bind: listen_ip \"localhost\" is not a dotted IPv4 address");
}

// Only a port outside 0 to 65535 gets a warning, naming the port its low 16 bits give.
TEST(BindReport, PortOutsideTheRangeNamesThePortUsed) {
  struct Case {
    int32_t listen_port;
    std::string line;
  };
  const Case cases[] = {
      {0, ""},
      {801, ""},
      {65535, ""},
      {65536, "listen_port 65536 is outside 0 to 65535: its low 16 bits are used, port 0."},
      {65537, "listen_port 65537 is outside 0 to 65535: its low 16 bits are used, port 1."},
      {-1, "listen_port -1 is outside 0 to 65535: its low 16 bits are used, port 65535."},
      {INT32_MIN,
       "listen_port -2147483648 is outside 0 to 65535: its low 16 bits are used, port 0."},
  };
  for (const Case& c : cases) EXPECT_EQ(port_range_line(c.listen_port), c.line) << c.listen_port;
}

}  // namespace
}  // namespace tesmira
