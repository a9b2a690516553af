/*
 * Checks the one-line form that describes an output: ADDRESS:PORT, then optional fields separated
 * by blanks. parse_output_line() gives either settings or an error text, and a table covers each
 * side. Parsed settings then go on to output_summary() and to the two functions that compare them
 * with a PidTable and return a warning, or an empty string when there is none. The last test reads
 * whole settings stores and also checks what is logged. Messages are compared as exact text, so a
 * change of wording has to be made here too.
 */
#include "server/output_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log/log_capture.h"

namespace tesmira {
namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// What a good line makes: its summary line holds every field as read.
struct Good {
  const char* text;
  const char* summary;
};

TEST(OutputLine, ReadsEveryFieldOfAGoodLine) {
  // Fields may come in any order and with extra blanks or tabs, while the summary has an order of
  // its own. Numbers may be hexadecimal (0x1000 is 4096, 0xB8 is 184), and one trailing comma in
  // pids is ignored. RTP is the default and udp turns it off.
  const Good cases[] = {
      {"239.1.1.1:5000", "Output 3: RTP to 239.1.1.1:5000, ttl 2, the stream as pids makes it"},
      {"  239.1.1.1:5000  ttl=8\t",
       "Output 3: RTP to 239.1.1.1:5000, ttl 8, the stream as pids makes it"},
      {"239.255.0.9:1234 pids=0,256,0x1000 iface=10.0.0.1 ttl=0 tos=184 udp",
       "Output 3: UDP to 239.255.0.9:1234, ttl 0, from 10.0.0.1, tos 184, pids 0 256 4096"},
      {"224.0.0.1:65535 tos=0xB8 pids=8191",
       "Output 3: RTP to 224.0.0.1:65535, ttl 2, tos 184, pids 8191"},
      // Unicast: no ttl unless given, when it is the unicast TTL.
      {"192.168.1.30:5004", "Output 3: RTP to 192.168.1.30:5004, the stream as pids makes it"},
      {"10.0.0.5:1 ttl=64 udp", "Output 3: UDP to 10.0.0.5:1, ttl 64, the stream as pids makes it"},
      {"239.1.1.1:5000 pids=17,", "Output 3: RTP to 239.1.1.1:5000, ttl 2, pids 17"},
      {"239.1.1.1:5000 service=1", "Output 3: RTP to 239.1.1.1:5000, ttl 2, service 1"},
      {"239.1.1.1:5000 udp service=65535", "Output 3: UDP to 239.1.1.1:5000, ttl 2, service 65535"},
      {"239.1.1.1:5000 service=0x10", "Output 3: RTP to 239.1.1.1:5000, ttl 2, service 16"},
  };
  for (const Good& c : cases) {
    const OutputLine line = parse_output_line(3, c.text);
    // The summary below dereferences the optional, so the test has to stop here when a line was
    // refused; the message then shows the parser's reason.
    ASSERT_TRUE(line.output) << c.text << ": " << line.error;
    EXPECT_EQ(output_summary(*line.output), c.summary) << c.text;
    // A line that gives an output leaves no error text, so either member tells the outcome.
    EXPECT_TRUE(line.error.empty()) << c.text;
  }
}

TEST(OutputLine, KeepsTheValuesASenderNeeds) {
  const OutputLine line =
      parse_output_line(1, "239.1.2.3:5000 pids=0,4096 iface=10.0.0.1 ttl=5 tos=46 udp");
  ASSERT_TRUE(line.output);
  const OutputSettings& o = *line.output;
  EXPECT_EQ(o.number, 1);
  EXPECT_EQ(o.address, ip(239, 1, 2, 3));
  EXPECT_EQ(o.port, 5000);
  EXPECT_TRUE(o.multicast);
  EXPECT_EQ(o.pids, (std::vector<int32_t>{0, 4096}));
  EXPECT_EQ(o.iface, ip(10, 0, 0, 1));
  EXPECT_EQ(o.ttl, 5);
  // The value is kept as the whole TOS byte, not as a DSCP: 46 stays 46, and whoever means EF,
  // whose DSCP is 46, writes 46 x 4 = 184.
  EXPECT_EQ(o.tos, 46);
  EXPECT_FALSE(o.rtp);

  const OutputLine plain = parse_output_line(2, "10.1.1.1:7000");
  ASSERT_TRUE(plain.output);
  EXPECT_FALSE(plain.output->multicast);
  EXPECT_TRUE(plain.output->rtp);
  // ttl holds the default even for this unicast output, so its value alone does not tell whether
  // the line set one; ttl_given does.
  EXPECT_EQ(plain.output->ttl, kDefaultOutputTtl);
  EXPECT_FALSE(plain.output->ttl_given);
  // Fields that were not given stay empty instead of holding zero, which for tos would look the
  // same as a given tos=0.
  EXPECT_FALSE(plain.output->iface);
  EXPECT_FALSE(plain.output->tos);
  // No list means no selection: the summary calls this "the stream as pids makes it".
  EXPECT_TRUE(plain.output->pids.empty());
}

// A bad line names the output, the field and what is allowed.
struct Bad {
  const char* text;
  const char* error;
};

TEST(OutputLine, SaysWhatIsWrongWithABadLine) {
  const Bad cases[] = {
      {"", "output2: an empty line is not allowed: ADDRESS:PORT first, such as 239.1.1.1:5000."},
      {"239.1.1.1",
       "output2: the address \"239.1.1.1\" is not allowed: ADDRESS:PORT with an IPv4 address, "
       "such as 239.1.1.1:5000."},
      {"239.1.1:5000",
       "output2: the address \"239.1.1:5000\" is not allowed: ADDRESS:PORT with an IPv4 address, "
       "such as 239.1.1.1:5000."},
      {"239.1.1.1/24:5000",
       "output2: the address \"239.1.1.1/24:5000\" is not allowed: ADDRESS:PORT with an IPv4 "
       "address, such as 239.1.1.1:5000."},
      {"host.example:5000",
       "output2: the address \"host.example:5000\" is not allowed: ADDRESS:PORT with an IPv4 "
       "address, such as 239.1.1.1:5000."},
      {"0.0.0.0:5000",
       "output2: the address 0.0.0.0 is not allowed: a multicast (224.0.0.0 to 239.255.255.255) "
       "or unicast IPv4 address."},
      {"255.255.255.255:5000",
       "output2: the address 255.255.255.255 is not allowed: a multicast (224.0.0.0 to "
       "239.255.255.255) or unicast IPv4 address."},
      {"240.0.0.1:5000",
       "output2: the address 240.0.0.1 is not allowed: a multicast (224.0.0.0 to "
       "239.255.255.255) or unicast IPv4 address."},
      {"239.1.1.1:0", "output2: the port \"0\" is not allowed: a decimal number from 1 to 65535."},
      {"239.1.1.1:65536",
       "output2: the port \"65536\" is not allowed: a decimal number from 1 to 65535."},
      {"239.1.1.1:", "output2: the port \"\" is not allowed: a decimal number from 1 to 65535."},
      {"239.1.1.1:0x10",
       "output2: the port \"0x10\" is not allowed: a decimal number from 1 to 65535."},
      {"239.1.1.1:50a0",
       "output2: the port \"50a0\" is not allowed: a decimal number from 1 to 65535."},
      {"239.1.1.1:5000 ttl=256",
       "output2: ttl=256 is not allowed: ttl takes a number from 0 to 255."},
      {"239.1.1.1:5000 ttl=-1",
       "output2: ttl=-1 is not allowed: ttl takes a number from 0 to 255."},
      {"239.1.1.1:5000 ttl=", "output2: ttl= is not allowed: ttl takes a number from 0 to 255."},
      {"239.1.1.1:5000 ttl",
       "output2: the field \"ttl\" is not allowed: one of service=, pids=, ttl=, iface=, udp, "
       "tos=."},
      {"239.1.1.1:5000 tos=300",
       "output2: tos=300 is not allowed: tos takes a number from 0 to 255, the DSCP times 4 "
       "(tos=184 is EF)."},
      {"239.1.1.1:5000 iface=eth0",
       "output2: iface=eth0 is not allowed: iface takes a local IPv4 address of this host."},
      {"239.1.1.1:5000 iface=239.0.0.1",
       "output2: iface=239.0.0.1 is not allowed: iface takes a local IPv4 address of this host."},
      {"239.1.1.1:5000 pids=0,8192",
       "output2: pids item \"8192\" is not allowed: PIDs from 0 to 8191, separated by commas "
       "(pids=0,256,4096)."},
      {"239.1.1.1:5000 pids=0,x",
       "output2: pids item \"x\" is not allowed: PIDs from 0 to 8191, separated by commas "
       "(pids=0,256,4096)."},
      {"239.1.1.1:5000 pids=",
       "output2: an empty pids= is not allowed: PIDs from 0 to 8191, separated by commas "
       "(pids=0,256,4096)."},
      {"239.1.1.1:5000 pids=0, 256",
       "output2: the field \"256\" is not allowed: one of service=, pids=, ttl=, iface=, udp, "
       "tos=."},
      {"239.1.1.1:5000 udp=1",
       "output2: the field \"udp=1\" is not allowed: one of service=, pids=, ttl=, iface=, udp, "
       "tos=."},
      {"239.1.1.1:5000 ttl=2 ttl=3", "output2: ttl given twice is not allowed: each field once."},
      {"239.1.1.1:5000 udp udp", "output2: udp given twice is not allowed: each field once."},
      {"239.1.1.1:5000 service=0",
       "output2: service=0 is not allowed: service takes a programme number from 1 to 65535 "
       "(service=1)."},
      {"239.1.1.1:5000 service=65536",
       "output2: service=65536 is not allowed: service takes a programme number from 1 to 65535 "
       "(service=1)."},
      {"239.1.1.1:5000 service=two",
       "output2: service=two is not allowed: service takes a programme number from 1 to 65535 "
       "(service=1)."},
      {"239.1.1.1:5000 service=",
       "output2: service= is not allowed: service takes a programme number from 1 to 65535 "
       "(service=1)."},
      {"239.1.1.1:5000 service",
       "output2: the field \"service\" is not allowed: one of service=, pids=, ttl=, iface=, "
       "udp, tos=."},
      {"239.1.1.1:5000 service=1 pids=0,256",
       "output2: service= with pids= is not allowed: one of them: a service carries its own "
       "PIDs."},
      {"239.1.1.1:5000 pids=0 service=1",
       "output2: service= with pids= is not allowed: one of them: a service carries its own "
       "PIDs."},
      {"239.1.1.1:5000 rtp",
       "output2: the field \"rtp\" is not allowed: one of service=, pids=, ttl=, iface=, udp, "
       "tos=."},
  };
  for (const Bad& c : cases) {
    // The number passed in is the only source of the "output2" that starts each message.
    const OutputLine line = parse_output_line(2, c.text);
    // A bad field spoils the whole line: no output is returned with the fields that were good.
    EXPECT_FALSE(line.output) << c.text;
    EXPECT_EQ(line.error, c.error) << c.text;
  }
}

TEST(OutputPids, AnOutputOfPidsThatAreNotReceivedIsWarnedAbout) {
  PidTable table;
  // Only PIDs 0 and 256 are received, so of the list 0, 256, 257, 300 the warning must name the
  // last two.
  table.pid_enabled[0] = table.pid_enabled[256] = 1;
  // Each line here is known to be good, so the optional is dereferenced unchecked. The settings
  // are held by value and outlive the temporary parse result.
  const OutputSettings some = *parse_output_line(4, "239.1.1.1:5000 pids=0,256,257,300").output;
  const OutputSettings all = *parse_output_line(4, "239.1.1.1:5000").output;
  const OutputSettings received = *parse_output_line(4, "239.1.1.1:5000 pids=256").output;
  EXPECT_EQ(unreceived_pids_warning(some, table, false),
            "warning: output4 sends PIDs that pids does not receive: 257 300; the output carries "
            "none of them.");
  // An output without a list of its own asks for no particular PID, so nothing can be missing from
  // it.
  EXPECT_EQ(unreceived_pids_warning(all, table, false), "");
  EXPECT_EQ(unreceived_pids_warning(received, table, false), "");
  // A service adds its own PIDs; 8192 lets every packet in.
  EXPECT_EQ(unreceived_pids_warning(some, table, true), "");
  // Index 8192 lies one past the highest real PID, 8191, and stands for all of them. That is why
  // the table accepts it while a pids= field refuses it.
  table.pid_enabled[8192] = 1;
  EXPECT_EQ(unreceived_pids_warning(some, table, false), "");
}

TEST(OutputPids, AnOutputOfAServiceWithoutPidZeroIsWarnedAbout) {
  PidTable table;
  // PID 256 is received but PID 0 is not, so a table that is merely not empty does not silence the
  // warning.
  table.pid_enabled[256] = 1;
  const OutputSettings service = *parse_output_line(4, "239.1.1.1:5000 service=2").output;
  const OutputSettings plain = *parse_output_line(4, "239.1.1.1:5000").output;
  EXPECT_EQ(service_pids_warning(service, table),
            "warning: output4 carries service 2, which needs PID 0 and the programme's PMT, PCR "
            "and stream PIDs in pids (or pids = 8192); the output receives them only from pids.");
  // The same table gives no warning for an output that names no service.
  EXPECT_EQ(service_pids_warning(plain, table), "");
  // PID 0 is enough to end the warning. The function gets only the settings and the table, so it
  // cannot know which other PIDs the programme uses.
  table.pid_enabled[0] = 1;
  EXPECT_EQ(service_pids_warning(service, table), "");
  // PID 0 is switched off again so that 8192 alone has to account for the missing warning.
  table.pid_enabled[0] = 0;
  table.pid_enabled[8192] = 1;
  EXPECT_EQ(service_pids_warning(service, table), "");
}

// Only the outputs the file sets are looked up (and echoed); the first bad
// one fails the start with its line.
TEST(OutputSettingsRead, LooksUpOnlyTheOutputsSetAndStopsAtABadOne) {
  testing::LogCapture capture;
  std::vector<OutputSettings> outputs;
  // The numbers leave a gap on purpose of the check: 2 and 16 are set, and the outputs between
  // them must be neither returned nor echoed.
  const SettingsStore good = {{"output2", "239.1.1.1:5000"}, {"output16", "10.0.0.5:6000 udp"}};
  ASSERT_TRUE(read_output_settings(good, outputs));
  // Guards the two indexes below. The outputs come in rising order, and each takes its number from
  // its key, not from its place in the vector.
  ASSERT_EQ(outputs.size(), 2U);
  EXPECT_EQ(outputs[0].number, 2);
  EXPECT_EQ(outputs[1].number, 16);
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"** conf_string: output2=239.1.1.1:5000",
                                      "** conf_string: output16=10.0.0.5:6000 udp"}));

  const SettingsStore bad = {{"output1", "239.1.1.1:5000 ttl=999"}};
  // Drops the echoes of the first read, so the count and index below concern the bad line alone.
  capture.clear();
  EXPECT_FALSE(read_output_settings(bad, outputs));
  const std::vector<std::string> said = capture.messages();
  // The bad value is echoed before it is judged, which puts the error second.
  ASSERT_EQ(said.size(), 2U);
  EXPECT_EQ(said[1], "output1: ttl=999 is not allowed: ttl takes a number from 0 to 255.");

  // output17 is no output: the file's unknown keys are warned about elsewhere.
  const SettingsStore none = {{"output17", "239.1.1.1:5000"}, {"output0", "x"}};
  ASSERT_TRUE(read_output_settings(none, outputs));
  // The vector is the one used by the reads above, so being empty now shows that their outputs do
  // not linger.
  EXPECT_TRUE(outputs.empty());
}

}  // namespace
}  // namespace tesmira
