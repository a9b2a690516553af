// Every example settings file, started with the simulated receiver in place of
// the card's driver and a simulated sky that holds the example's transponder
// behind the example's switches, and nowhere else: it must lock and stream.
// (The examples' driver settings files, linuxdvb.conf, are run with the Linux
// DVB driver over its fake card in drivers/linuxdvb/tests/e2e_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

struct Example {
  const char* dir;
  std::string sky;             // the sim's [transponder] section
  bool streams;                // false: section mode, which sends no transport stream
  int batches = 1;             // batches to watch for a watchdog that must not fire
  const char* line = nullptr;  // a line the start must log
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.dir; }

class ExampleRun : public ::testing::TestWithParam<Example> {};

TEST_P(ExampleRun, LocksAndStreams) {
  const Example& e = GetParam();
  const std::string ini = read_whole_file(std::string(EXAMPLES_DIR) + "/" + e.dir + "/tesmira.ini");
  ASSERT_FALSE(ini.empty()) << e.dir;
  // The viewers' port of an example that has one, on a port of this run's.
  PortReservation http;
  const std::string viewers = ini.find("\nhttp_port") != std::string::npos
                                  ? "http_port = " + std::to_string(http.port()) + "\n"
                                  : "";
  SimRun run(without_machine_lines(ini) + viewers, "[transponder]\n" + e.sky);
  ASSERT_TRUE(run.start_up());
  const std::vector<std::string> m = run.process().messages();
  EXPECT_EQ(count_starting(m, "warning"), 0);
  if (e.line != nullptr) {
    EXPECT_NE(std::find(m.begin(), m.end(), e.line), m.end()) << e.line;
  }
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  if (e.streams) {
    const std::string stream = client.read_exactly(100 * kPacketBytes);
    ASSERT_EQ(stream.size(), 100 * kPacketBytes);
    for (size_t at = 0; at < stream.size(); at += kPacketBytes) {
      ASSERT_EQ(stream[at], '\x47') << "packet " << at / kPacketBytes;
    }
  } else {
    // Locked: the signal line shows the transponder's level and quality.
    EXPECT_TRUE(run.process().wait_for_line("Signal\tLevel=80%\tQuality=90%"));
  }
  if (e.batches > 1) {
    EXPECT_TRUE(poll_until(
        [&] { return count_starting(run.process().messages(), "Sending ") >= e.batches; }));
  }
  if (!viewers.empty()) {
    TcpClient viewer;
    ASSERT_TRUE(viewer.connect(http.port()) && viewer.send("GET / HTTP/1.1\r\n\r\n"));
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n";
    EXPECT_EQ(viewer.read_exactly(head.size()), head);
    const std::string stream = viewer.read_exactly(100 * kPacketBytes);
    ASSERT_EQ(stream.size(), 100 * kPacketBytes);
    for (size_t at = 0; at < stream.size(); at += kPacketBytes) {
      ASSERT_EQ(stream[at], '\x47') << "viewer's packet " << at / kPacketBytes;
    }
  }
  EXPECT_EQ(count_starting(run.process().messages(), "Datastream lost"), 0);
  EXPECT_EQ(run.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleRun,
    ::testing::Values(
        Example{"universal-lnb",
                "frequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\nfec = 3/4\n",
                true},
        Example{"diseqc10-four-way",
                "frequency = 12188000\npolarisation = H\nsymbol_rate = 27500000\nfec = 3/4\n"
                "position = A\noption = B\n",
                true},
        Example{"diseqc11-cascade",
                "frequency = 10847000\npolarisation = V\nsymbol_rate = 22000000\nfec = 5/6\n"
                "port = 2\nposition = B\noption = A\n",
                true},
        Example{"diseqc12-positioner",
                "frequency = 11597000\npolarisation = V\nsymbol_rate = 22000000\nfec = 5/6\n"
                "modulation = QPSK\nslot = 5\n",
                true},
        Example{"mac-section-filter",
                "frequency = 11856000\npolarisation = H\nsymbol_rate = 27500000\nfec = 5/6\n"
                "counter_pid = 1500\n",
                false},
        Example{"low-latency",
                "frequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\nfec = 3/4\n",
                true},
        // The single cable's user band and the stream are the driver's settings:
        // to the program these are plain transponders.
        Example{"unicable-lnb",
                "frequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\nfec = 3/4\n",
                true},
        Example{"jess-router",
                "frequency = 12188000\npolarisation = H\nsymbol_rate = 27500000\nfec = 3/4\n",
                true},
        Example{"dvbs2-multistream",
                "frequency = 12606000\npolarisation = V\nsymbol_rate = 30000000\nfec = 3/4\n"
                "modulation = 8PSK\npmt_pid = 100\ncounter_pid = 101\n",
                true},
        // About 25000 bytes per second, as the example's comment says.
        Example{"radio",
                "frequency = 12603000\npolarisation = H\nsymbol_rate = 22000000\nfec = 5/6\n"
                "bitrate = 200000\npmt_pid = 1000\ncounter_pid = 1001\n",
                true, 3},
        // The simulated receiver's default sky, as the package ships it to try.
        Example{"try-without-a-card",
                "frequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\nfec = 3/4\n",
                true},
        // The generator's programme 1, whose PMT is on 4096.
        Example{"service",
                "frequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\nfec = 3/4\n", true,
                1, "service 1: PMT version 0: pid 256 (type 0x06 private data)"},
        // The same programme, to the classic client and a viewer.
        Example{"many-viewers",
                "frequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\nfec = 3/4\n",
                true}),
    [](const ::testing::TestParamInfo<Example>& info) {
      std::string name = info.param.dir;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace tesmira::e2e
