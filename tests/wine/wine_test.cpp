// The Windows executables under wine, each against the simulated receiver
// built with its driver convention: start-up, the stream to a client on this
// machine, drops, the watchdog and a console interrupt. Every run copies the
// executable and its kelvane.dll into a fresh directory, so the driver is found
// by its bare name beside the executable, as a user installs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/status_readers.h"
#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"
#include "status_files_e2e.h"
#include "test_card.h"
#include "udp_receiver.h"
#include "viewer_e2e.h"

namespace tesmira::e2e {
namespace {

namespace fs = std::filesystem;

struct Variant {
  const char* name;    // test name suffix
  const char* exe;     // below the Windows build folder
  const char* sim;     // the matching simulated receiver, below it too
  const char* loader;  // wine's loader for the architecture, which becomes the process
};

const Variant kVariants[] = {
    {"x64", "x64/tesmira.exe", "x64/sim/kelvane.dll", "/usr/lib/wine/wine64"},
    {"x86", "x86/tesmira.exe", "x86/sim/kelvane.dll", "/usr/lib/wine/wine"},
    {"x86_stdcall", "x86/tesmira-stdcall.exe", "x86/sim-stdcall/kelvane.dll", "/usr/lib/wine/wine"},
};

// The command a user types. For a 64-bit program it starts the program as
// a process of its own, so signals are sent through the loader instead.
const std::string kWine = "/usr/bin/wine";

// What wine needs: the test run's own prefix (its server already running),
// and no debug chatter mixed into the program's output unless `debug` names
// wine's channels to trace.
std::map<std::string, std::string> wine_env(const std::string& sim_config = "",
                                            const std::string& debug = "-all") {
  std::map<std::string, std::string> env = {
      {"WINEPREFIX", WINE_PREFIX}, {"WINEDEBUG", debug}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  if (!sim_config.empty()) env["KELVANE_SIM_CONFIG"] = sim_config;
  return env;
}

std::string built(const char* relative) { return std::string(WINDOWS_BUILD_DIR) + "/" + relative; }

// One run of a Windows executable beside its simulated receiver, on a port of
// its own, with the receiver's call trace.
class WineRun {
 public:
  WineRun(const Variant& v, const std::string& ini, const std::string& sim = "")
      : port_(reservation_.port()), exe_(fs::path(v.exe).filename().string()), loader_(v.loader) {
    std::error_code ec;
    fs::copy_file(built(v.exe), dir_.file(exe_), ec);
    fs::copy_file(built(v.sim), dir_.file("kelvane.dll"), ec);
    dir_.write("tesmira.ini",
               ini + "\nlisten_ip = 127.0.0.1\nlisten_port = " + std::to_string(port_) + "\n");
    dir_.write("sim.conf", "trace = trace.txt\n" + sim);
    process_.expect_crlf();
  }

  // `debug`: wine's channels to trace into the output.
  bool start(const std::string& debug = "-all") {
    return process_.start({loader_, dir_.file(exe_)}, dir_.path(),
                          wine_env(dir_.file("sim.conf"), debug));
  }
  bool start_up() { return start() && process_.wait_for_line(kLegendLast); }

  Process& process() { return process_; }
  uint16_t port() const { return port_; }
  const TempDir& dir() const { return dir_; }

  // The settings file replaced by `ini`; before start().
  void write_settings(const std::string& ini) { dir_.write("tesmira.ini", ini); }
  // The settings file with another listen_ip; before start().
  void rewrite_listen_ip(const std::string& address) {
    std::string ini = dir_.read("tesmira.ini");
    const std::string from = "listen_ip = 127.0.0.1";
    ini.replace(ini.find(from), from.size(), "listen_ip = " + address);
    dir_.write("tesmira.ini", ini);
  }

  std::vector<std::string> trace() const {
    std::vector<std::string> lines;
    std::istringstream in(dir_.read("trace.txt"));
    // Written in text mode: lines end in "\r\n".
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  bool wait_trace(const std::function<bool(const std::vector<std::string>&)>& done) const {
    return poll_until([&] { return done(trace()); });
  }

  // A console interrupt (wine hands SIGINT to the console handler as
  // Ctrl-C), then the exit code.
  std::optional<int> interrupt() {
    process_.signal(SIGINT);
    return process_.wait_exit();
  }

 private:
  TempDir dir_;
  // Keeps other tests off port_ until the program has bound it, and after.
  // Wine binds its host sockets with SO_REUSEADDR, so the program binds
  // beside the holding socket as the Linux build does.
  PortReservation reservation_;
  uint16_t port_;
  std::string exe_;
  std::string loader_;
  Process process_;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class Wine : public testing::TestWithParam<Variant> {};

const std::string kTuned = kTunedDefaultSky + "pids = 0 256\n";

// The drop of a client that closed its connection in order: WSAEDISCON.
const std::string kDroppedAfterClose =
    "Error on sending data to client (10101). Client connection dropped.";

// The drop of a client that reset its connection: WSAECONNRESET, or
// WSAECONNABORTED when the reset came in during a send. Wine shows a reset
// as such only to a send: seen between two sends, it is an end of stream.
bool dropped_after_reset(const std::string& m) {
  return m == "Error on sending data to client (10054). Client connection dropped." ||
         m == "Error on sending data to client (10053). Client connection dropped." ||
         m == kDroppedAfterClose;
}

TEST_P(Wine, WithoutDriverInAnEmptyFolderTheTunerFailsWithCode1) {
  TempDir empty;
  Process p;
  p.expect_crlf();
  ASSERT_TRUE(p.start({kWine, built(GetParam().exe)}, empty.path(), wine_env()));
  EXPECT_EQ(p.wait_exit(), 1);
  const std::vector<std::string> m = p.messages();
  expect_in_order(m, {"** conf_int: priority=1", "Priority: High", kBanner,
                      "** conf_list: pids=", "** conf_string: kelvane=kelvane.dll",
                      "LoadLibrary(kelvane.dll) failed.", "Initialization failed !"});
  // Why, in the loader's words, and where it looked: beside the executable.
  // The server thread's lines may come in between.
  // The build folder as wine shows it: drive Z: is the root, '\\' the separator.
  std::string folder = fs::path(built(GetParam().exe)).parent_path().relative_path().string();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  const std::string beside =
      " (tried Z:\\" + folder + "\\kelvane.dll, then Windows' library search)";
  auto failed = std::find(m.begin(), m.end(), "LoadLibrary(kelvane.dll) failed.");
  auto why = std::find_if(failed, m.end(), [](const std::string& l) {
    return l.find(" (tried ") != std::string::npos;
  });
  ASSERT_NE(why, m.end());
  EXPECT_GT(why->find(" (tried "), 0U) << *why;  // the loader's text comes first
  EXPECT_TRUE(why->size() > beside.size() &&
              why->compare(why->size() - beside.size(), beside.size(), beside) == 0)
      << *why << " does not end in " << beside;
}

TEST_P(Wine, BindToAnAddressOfAnotherHostSaysSoAndRetries) {
  WineRun run(GetParam(), "", "");
  run.rewrite_listen_ip("192.0.2.1");
  ASSERT_TRUE(run.start());
  const std::string line = "Cannot bind 192.0.2.1:" + std::to_string(run.port()) + ": ";
  const std::string hint = "; not an address of this host";
  // The system's text between the two; then the retries a second apart.
  ASSERT_TRUE(run.process()
                  .wait_for([&](const std::string& m) {
                    return m.rfind(line, 0) == 0 && m.size() > line.size() + hint.size() &&
                           m.compare(m.size() - hint.size(), hint.size(), hint) == 0;
                  })
                  .has_value())
      << testing::PrintToString(run.process().messages());
  EXPECT_TRUE(
      wait_count(run.process(), "error on listen " + std::to_string(run.port()) + " port", 2));
  EXPECT_EQ(run.interrupt(), 0);
}

TEST_P(Wine, PidOutsideTheTableEndsWithCode63AndItsLineAfterItsEcho) {
  WineRun run(GetParam(), "pids = 5 8193\n");
  ASSERT_TRUE(run.start());
  EXPECT_EQ(run.process().wait_exit(), 63);
  const std::vector<std::string> m = run.process().messages();
  ASSERT_GE(m.size(), 3U);
  EXPECT_EQ(m[m.size() - 3], kBanner);
  EXPECT_EQ(m[m.size() - 2], "** conf_list: pids=5 8193");
  EXPECT_EQ(m.back(), "pids item 8193 is outside 0 to 8192.");
}

TEST_P(Wine, StartSequenceTunesFiltersAndRunsTheStatusTimer) {
  WineRun run(GetParam(), kTuned + "refresh = 1\ndiseqc = HIGH_BAND VERTICAL POSITION_B\n");
  ASSERT_TRUE(run.start_up());
  // A status line from the timer after the legend: the message loop runs.
  int status = 0;
  ASSERT_TRUE(
      run.process()
          .wait_for([&](const std::string& m) { return m.rfind("in: ", 0) == 0 && ++status >= 2; })
          .has_value());
  expect_in_order(
      run.process().messages(),
      {"** conf_int: priority=1", "Priority: High", "** conf_int: refresh=1", kBanner,
       "** conf_list: pids=0 256", "** conf_list: tuner=11778000 V 27500000 3/4",
       "** conf_string: kelvane=kelvane.dll", "** conf_list: diseqc=HIGH_BAND VERTICAL POSITION_B",
       "Freq=11778000 SR=27500000 Pol=V/R FEC=3/4 Modulation=AUTO", "** conf_int: processor=-1",
       "!!", kLegendLast});
  // Every entry point found, by its plain or its decorated name.
  for (const std::string& m : run.process().messages()) {
    EXPECT_EQ(m.find("GetProcAddress"), std::string::npos) << m;
  }
  const std::vector<std::string> calls = run.trace();
  ASSERT_GE(calls.size(), 6U);
  EXPECT_EQ(calls[0], "CheckForDVB() = 1");
  EXPECT_EQ(calls[1], "StartDVB() = 1");
  EXPECT_EQ(calls[2].rfind("SendDiSEqC(", 0), 0U) << calls[2];
  expect_in_order(calls,
                  {kChannelCall, "SetFilter(0, 2, 1) = 1 -> 1", "SetFilter(256, 2, 1) = 1 -> 2"});
  EXPECT_EQ(run.interrupt(), 0);
}

TEST_P(Wine, ClientGetsTheHeaderAndTheStreamByteForByte) {
  WineRun run(GetParam(), kTunedDefaultSky + "pids = 256\nmax_buffering_time = 200\n");
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(client.connect(run.port()));
  ASSERT_EQ(client.read_exactly(kHeader.size()), kHeader);
  CounterStream stream;
  size_t total = 0;
  while (total < 600000) {
    const std::string block = client.read_exactly(65536);
    ASSERT_FALSE(block.empty()) << "stream ended after " << total << " bytes";
    ASSERT_EQ(stream.feed(block), "");
    total += block.size();
  }
  EXPECT_TRUE(run.process().wait_for_line("Client connected."));
  // Right after it, where the client comes from.
  const std::vector<std::string> m = run.process().messages();
  auto connected = std::find(m.begin(), m.end(), "Client connected.");
  ASSERT_NE(connected, m.end());
  ASSERT_NE(connected + 1, m.end());
  EXPECT_EQ(connected[1], "Client from 127.0.0.1:" + std::to_string(client.local_port()) + ".");
  EXPECT_TRUE(run.process().wait_for_substr("bytes to client..."));
  EXPECT_EQ(run.interrupt(), 0);
}

TEST_P(Wine, ViewersBesideTheClassicClientEachGetTheWholeStream) {
  PortReservation http;
  WineRun run(GetParam(), kTunedDefaultSky + "pids = 256\nmax_buffering_time = 200\nhttp_port = " +
                              std::to_string(http.port()) + "\n");
  ASSERT_TRUE(run.start_up());
  TcpClient classic;
  ASSERT_TRUE(classic.connect(run.port()));
  ASSERT_EQ(classic.read_exactly(kHeader.size()), kHeader);
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
      "Connection: close\r\n\r\n";
  constexpr int kViewers = 4;
  std::vector<std::unique_ptr<TcpClient>> viewers;
  for (int i = 0; i < kViewers; ++i) {
    viewers.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(viewers.back()->connect(http.port()));
    ASSERT_TRUE(viewers.back()->send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(viewers.back()->read_exactly(head.size()), head);
  }
  std::vector<CounterStream> streams(kViewers + 1);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i <= kViewers; ++i) {
      SCOPED_TRACE(i);
      TcpClient& c = i == kViewers ? classic : *viewers[i];
      size_t total = 0;
      while (total < 100000) {
        const std::string block = c.read_exactly(std::min<size_t>(65536, 100000 - total));
        ASSERT_FALSE(block.empty()) << "stream ended after " << total << " bytes";
        ASSERT_EQ(streams[i].feed(block), "");
        total += block.size();
      }
    }
  }
  EXPECT_TRUE(run.process().wait_for_substr(" connected to /: 4 of 16 viewers."));
  EXPECT_EQ(run.interrupt(), 0);
}

// The process ends at once, whether a Ctrl-C stopped it or a setting ended
// it: the loader's shutdown, which calls every library's clean-up, does not
// run while wine is still tearing the other threads down. Ending through the
// runtime's exit, which runs it, now and then crashed the process (SIGSEGV)
// or had it killed (SIGKILL) after a stop that had gone well. Unloading the
// driver on the way is no part of it.
// The network outputs through Winsock: RTP with the TTL and TOS asked for,
// and raw UDP with only its PID, each to a receiver on this machine.
TEST_P(Wine, OutputsSendRtpAndRawUdpThroughWinsock) {
  UdpReceiver rtp("127.0.0.1", 0);
  UdpReceiver udp("127.0.0.1", 0);
  ASSERT_TRUE(rtp.ok() && udp.ok());
  WineRun run(GetParam(), kTuned + "output1 = 127.0.0.1:" + std::to_string(rtp.port()) +
                              " ttl=5 tos=184\noutput2 = 127.0.0.1:" + std::to_string(udp.port()) +
                              " pids=256 udp\n");
  ASSERT_TRUE(run.start_up());
  expect_in_order(run.process().messages(),
                  {"Output 1: RTP to 127.0.0.1:" + std::to_string(rtp.port()) +
                       ", ttl 5, tos 184, the stream as pids makes it",
                   "Output 2: UDP to 127.0.0.1:" + std::to_string(udp.port()) + ", pids 256"});
  uint16_t sequence = 0;
  size_t full = 0;
  for (int i = 0; i < 300; ++i) {
    const std::optional<Datagram> d = rtp.next();
    ASSERT_TRUE(d) << i;
    ASSERT_GE(d->bytes.size(), 12U + kPacketBytes);
    ASSERT_EQ(static_cast<uint8_t>(d->bytes[0]), 0x80);
    ASSERT_EQ(static_cast<uint8_t>(d->bytes[1]), 33);
    if (i > 0) {
      ASSERT_EQ(rtp_sequence(d->bytes), static_cast<uint16_t>(sequence + 1)) << i;
    }
    sequence = rtp_sequence(d->bytes);
    if (d->bytes.size() == 12 + 7 * kPacketBytes) ++full;
    ASSERT_EQ(d->ttl, 5);
    ASSERT_EQ(d->tos, 184);
  }
  EXPECT_GE(full, 285U);
  for (int i = 0; i < 100; ++i) {
    const std::optional<Datagram> d = udp.next();
    ASSERT_TRUE(d) << i;
    ASSERT_EQ(d->bytes.size() % kPacketBytes, 0U);
    for (size_t at = 0; at < d->bytes.size(); at += kPacketBytes) {
      ASSERT_EQ(packet_pid(d->bytes, at), 256);
    }
  }
  EXPECT_EQ(run.interrupt(), 0);
}

TEST_P(Wine, TheProcessEndsWithoutTheLoadersShutdown) {
  // wine's loader traces on this channel each call of a library's entry
  // point, and the start of its shutdown.
  const std::string channel = "+module";
  auto count = [](const std::vector<std::string>& lines, const std::string& what) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find("trace:module:") != std::string::npos && l.find(what) != std::string::npos;
    });
  };
  {
    SCOPED_TRACE("Ctrl-C");
    WineRun run(GetParam(), kTuned);
    ASSERT_TRUE(run.start(channel) && run.process().wait_for_line(kLegendLast));
    EXPECT_EQ(run.interrupt(), 0);
    const std::vector<std::string> m = run.process().messages();
    EXPECT_GT(count(m, "PROCESS_ATTACH"), 0);  // the trace is on
    EXPECT_EQ(count(m, "LdrShutdownProcess"), 0);
  }
  {
    SCOPED_TRACE("a PID outside the table");
    WineRun run(GetParam(), "pids = 5 8193\n");
    ASSERT_TRUE(run.start(channel));
    EXPECT_EQ(run.process().wait_exit(), 63);
    const std::vector<std::string> m = run.process().messages();
    EXPECT_GT(count(m, "PROCESS_ATTACH"), 0);
    EXPECT_EQ(count(m, "LdrShutdownProcess"), 0);
  }
}

TEST_P(Wine, DroppedClientIsLoggedWithTheWinsockCodeAndTheNextOneServed) {
  WineRun run(GetParam(), kTunedDefaultSky + "pids = 256\nmax_buffering_time = 200\n");
  ASSERT_TRUE(run.start_up());
  {
    TcpClient client;
    ASSERT_TRUE(connect_to_stream(client, run.port()));
    ASSERT_FALSE(client.read_exactly(1000).empty());
    client.reset();
  }
  ASSERT_TRUE(run.process().wait_for(dropped_after_reset).has_value());
  ASSERT_TRUE(wait_count(run.process(), "Waiting for client to connect...", 2));
  TcpClient next;
  ASSERT_TRUE(connect_to_stream(next, run.port()));
  CounterStream stream;
  EXPECT_EQ(stream.feed(next.read_exactly(100000)), "");
  EXPECT_EQ(run.interrupt(), 0);
}

TEST_P(Wine, ClientThatLeavesAnIdleStreamIsNoticedAndTheNextOneServed) {
  // No PID, so nothing is sent and no send could notice. An end of stream is
  // let go once nothing has followed it for the send deadline of 10 s.
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "orderly close");
    auto dropped = [reset](const std::string& m) {
      return reset ? dropped_after_reset(m) : m == kDroppedAfterClose;
    };
    WineRun run(GetParam(), kTunedDefaultSky + "max_buffering_time = 1000\n");
    ASSERT_TRUE(run.start_up());
    {
      TcpClient client;
      ASSERT_TRUE(connect_to_stream(client, run.port()));
      if (reset) client.reset();
    }
    TcpClient next;
    ASSERT_TRUE(next.connect(run.port()));
    EXPECT_EQ(next.read_exactly(kHeader.size(), 40s), kHeader);
    EXPECT_TRUE(run.process().wait_for(dropped).has_value());
    EXPECT_TRUE(wait_count(run.process(), "Client connected.", 2));
    EXPECT_EQ(run.interrupt(), 0);
  }
}

// A client that only shuts down its sending side goes on receiving; one that
// closes altogether is let go while the stream flows, and the next is served.
TEST_P(Wine, HalfClosedClientIsServedAClosedOneLetGo) {
  WineRun run(GetParam(), kTunedDefaultSky + "pids = 256\nmax_buffering_time = 200\n");
  ASSERT_TRUE(run.start_up());
  {
    TcpClient half;
    ASSERT_TRUE(half.connect(run.port()));
    half.shutdown_send();
    ASSERT_TRUE(read_header(half));
    CounterStream stream;
    size_t total = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      const std::string bytes = half.read_for(100ms);
      ASSERT_EQ(stream.feed(bytes), "");
      total += bytes.size();
    }
    EXPECT_GT(total, 2500000U);  // 10 s of 500 kB/s, with room for a loaded machine
    for (const std::string& m : run.process().messages()) {
      EXPECT_EQ(m.find("Client connection dropped."), std::string::npos) << m;
    }
  }  // and leaves
  ASSERT_TRUE(run.process().wait_for(dropped_after_reset).has_value());
  TcpClient next;
  ASSERT_TRUE(connect_to_stream(next, run.port()));
  CounterStream stream;
  EXPECT_EQ(stream.feed(next.read_exactly(100000)), "");
  EXPECT_EQ(run.interrupt(), 0);
}

TEST_P(Wine, ClientThatStopsReadingIsDroppedAtTheSendDeadline) {
  // 5 MB/s, so that the socket buffers fill within a second.
  WineRun run(GetParam(), kTunedDefaultSky + "pids = 256\nmax_buffering_time = 100\n",
              "[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
              "bitrate = 40000000\n");
  ASSERT_TRUE(run.start_up());
  TcpClient paused;
  paused.set_receive_buffer(4096);
  ASSERT_TRUE(connect_to_stream(paused, run.port()));
  TcpClient next;
  ASSERT_TRUE(next.connect(run.port()));
  // WSAETIMEDOUT, after the deadline of 10 s.
  ASSERT_TRUE(run.process().wait_for_line(
      "Error on sending data to client (10060). Client connection dropped.", 40s));
  EXPECT_TRUE(read_header(next));
  EXPECT_GE(next.read_exactly(100000).size(), 100000U);
  // Reset, not closed with megabytes still queued for it.
  size_t late = 0;
  EXPECT_EQ(paused.read_to_end(late), ECONNRESET);
  EXPECT_LT(late, 262144U);
  EXPECT_EQ(run.interrupt(), 0);
}

TEST_P(Wine, StalledStreamReinitialisesTheTuner) {
  WineRun run(GetParam(), kTunedDefaultSky + "pids = 256\nmax_buffering_time = 200\n",
              "stall.after_bytes = 1000000\nstall.ms = 2000\n");
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  const std::string reinit = "Datastream lost. Reinit tuner count = 1";
  ASSERT_TRUE(poll_until([&] { return run.process().count(reinit) > 0; },
                         [&] { client.read_for(std::chrono::milliseconds(20)); }));
  // The driver was closed and opened again, and the stream goes on.
  ASSERT_TRUE(run.wait_trace([](const std::vector<std::string>& calls) {
    return std::count(calls.begin(), calls.end(), "SetFilter(256, 2, 1) = 1 -> 1") >= 2;
  }));
  expect_in_order(run.trace(), {"SetFilter(256, 2, 1) = 1 -> 1", "DelFilter(1) = 1",
                                "StopDVB() = 1", "CheckForDVB() = 1", "StartDVB() = 1",
                                kChannelCall, "SetFilter(256, 2, 1) = 1 -> 1"});
  EXPECT_GE(client.read_exactly(100000).size(), 100000U);
  EXPECT_EQ(run.interrupt(), 0);
}

TEST_P(Wine, ConsoleInterruptRemovesEveryFilterStopsTheCardAndExitsWith0) {
  WineRun run(GetParam(), kTunedDefaultSky + "pids = 0 17 256\n");
  ASSERT_TRUE(run.start_up());
  ASSERT_TRUE(run.wait_trace([](const std::vector<std::string>& calls) {
    return !calls.empty() && calls.back() == "SetFilter(256, 2, 1) = 1 -> 3";
  }));
  EXPECT_EQ(run.interrupt(), 0);
  const std::vector<std::string> calls = run.trace();
  ASSERT_GE(calls.size(), 4U);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"DelFilter(1) = 1", "DelFilter(2) = 1", "DelFilter(3) = 1",
                                      "StopDVB() = 1"}));
}

// The settings file the packages ship, as it stands but for the address to
// serve on, beside the simulated kelvane.dll: the program starts without a
// warning.
TEST_P(Wine, ShippedSettingsFileStartsWithoutAWarning) {
  WineRun run(GetParam(), "");
  std::ifstream file(std::string(SOURCE_DIR) + "/windows/tesmira.ini", std::ios::binary);
  std::string ini;
  bool has_kelvane = false;
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("listen_ip ", 0) == 0) line = "listen_ip = 127.0.0.1";
    if (line.rfind("listen_port ", 0) == 0) line = "listen_port = " + std::to_string(run.port());
    has_kelvane = has_kelvane || line == "kelvane = kelvane.dll";
    ini += line + "\n";
  }
  ASSERT_TRUE(has_kelvane) << ini;
  run.write_settings(ini);
  ASSERT_TRUE(run.start_up());
  for (const std::string& m : run.process().messages()) {
    EXPECT_NE(m.rfind("warning:", 0), 0U) << m;
  }
  EXPECT_TRUE(wait_count(run.process(), "Listening on 127.0.0.1:" + std::to_string(run.port()), 1));
  EXPECT_EQ(run.interrupt(), 0);
}

// The viewers' port of the 64-bit executable: a programme alone, from the
// generator's three, and the playlist with the SDT's names.
TEST(WineService, AProgrammesViewerAndThePlaylist) {
  PortReservation http;
  WineRun run(kVariants[0],
              kTunedDefaultSky + "pids = 0\nmax_buffering_time = 200\nhttp_port = " +
                  std::to_string(http.port()) + "\n",
              kNamedProgrammesTransponder);
  ASSERT_TRUE(run.start_up());
  ASSERT_TRUE(run.process().wait_for_substr(":" + std::to_string(http.port())));
  std::unique_ptr<TcpClient> v = viewer(http.port(), "/service/2");
  ASSERT_TRUE(v);
  const Capture got = look_at(read_packets(*v, 1000));
  EXPECT_EQ(got.fault, "");
  EXPECT_EQ(pids_in(got), (std::set<int>{0, 257, 4097}));
  EXPECT_TRUE(run.process().wait_for_substr(
      " connected to /service/2 (service 2, pids 0,257,4097): 1 of 16 viewers."));

  TcpClient c;
  ASSERT_TRUE(c.connect(http.port()));
  ASSERT_TRUE(c.send("GET /playlist.m3u HTTP/1.1\r\nHost: box:8080\r\n\r\n"));
  std::string answer;
  for (std::string block; !(block = c.read_for(6s)).empty();) answer += block;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << answer;
  for (int n = 1; n <= 3; ++n) {
    const SdtName& name = kSdtNames.at(static_cast<size_t>(n - 1));
    EXPECT_NE(answer.find("tvg-name=\"" + std::string(name.service) + "\" group-title=\"" +
                          std::string(name.provider) + "\""),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("\nhttp://box:8080/service/" + std::to_string(n) + "\n"),
              std::string::npos)
        << answer;
  }
  EXPECT_TRUE(run.process().wait_for_substr(": 3 programmes, named from the SDT."));
  v.reset();
  EXPECT_EQ(run.interrupt(), 0);
}

// The 64-bit executable picks the generator's programme by its number: its
// tables are read, its PIDs filtered, and the client gets them alone.
TEST(WineService, TheServiceIsFoundAndStreamed) {
  WineRun run(kVariants[0], kTunedDefaultSky + "service = 1\nmax_buffering_time = 200\n");
  ASSERT_TRUE(run.start_up());
  expect_in_order(run.process().messages(),
                  {"** conf_string: service=1", "** conf_int: keep_original_pat=0",
                   "service 1: PMT on pid 4096",
                   "service 1: PMT version 0: pid 256 (type 0x06 private data)", kLegendLast});
  std::vector<std::string> filters;
  for (const std::string& call : run.trace()) {
    if (call.rfind("SetFilter(", 0) == 0) filters.push_back(call.substr(0, call.find(')') + 1));
  }
  EXPECT_EQ(filters, (std::vector<std::string>{"SetFilter(0, 2, 1)", "SetFilter(4096, 2, 1)",
                                               "SetFilter(256, 2, 1)"}));
  TcpClient client;
  ASSERT_TRUE(client.connect(run.port()));
  ASSERT_EQ(client.read_exactly(kHeader.size()), kHeader);
  const std::string stream = client.read_exactly(2000 * kPacketBytes);
  ASSERT_EQ(stream.size(), 2000 * kPacketBytes);
  std::map<int, int> packets;
  for (size_t at = 0; at < stream.size(); at += kPacketBytes) {
    ASSERT_EQ(stream[at], '\x47') << "packet " << at / kPacketBytes;
    ++packets[((stream[at + 1] & 0x1F) << 8) | static_cast<uint8_t>(stream[at + 2])];
  }
  EXPECT_GT(packets[0], 0);
  EXPECT_GT(packets[4096], 0);
  EXPECT_GT(packets[256], 1900);
  for (const auto& [pid, count] : packets) {
    EXPECT_TRUE(pid == 0 || pid == 4096 || pid == 256 || pid == 0x1FFF) << "PID " << pid;
  }
  EXPECT_EQ(run.interrupt(), 0);
}

// What a user sees who takes the __cdecl executable for a driver whose
// exports are decorated: the lookup names the first entry point, the next
// line the decorated names and the executable that takes them; no call is
// made.
TEST(WineConvention, CdeclExecutableRefusesADriverWithOnlyDecoratedExports) {
  const Variant mismatch{"x86", "x86/tesmira.exe", "x86/sim-stdcall/kelvane.dll",
                         "/usr/lib/wine/wine"};
  WineRun run(mismatch, kTuned);
  ASSERT_TRUE(run.start());
  EXPECT_EQ(run.process().wait_exit(), 1);
  const std::vector<std::string> m = run.process().messages();
  expect_in_order(m, {"** conf_string: kelvane=kelvane.dll",
                      "Fatal: GetProcAddress(CheckForDVB) failed.", "Initialization failed !"});
  auto fatal = std::find(m.begin(), m.end(), "Fatal: GetProcAddress(CheckForDVB) failed.");
  ASSERT_NE(fatal, m.end());
  ASSERT_NE(fatal + 1, m.end());
  EXPECT_EQ(*(fatal + 1),
            "The driver exports decorated __stdcall names (_CheckForDVB@0, _StartDVB@0, "
            "_StopDVB@0, _SendDiSEqC@8, _SendDiseqCmd@8, _SetChannel@28, _SetChannelEx@32, "
            "_SetFilter@20, _SetBitFilter@24, _DelFilter@4, _GetSignal@8, _Statistic@4, "
            "_GetSignalEx@8): take tesmira-stdcall.exe, which finds them, from the same package");
  EXPECT_TRUE(run.trace().empty());
}

// The demo folder of each ZIP, as a user starts it before the card is
// there: in the package's one folder, in demo/, with the simulator's settings
// named as demo.cmd names them, ..\tesmira.exe serves the test card. Only the
// port is the test's.
TEST(WinePackage, DemoFolderServesTheTestCard) {
  struct Package {
    const char* zip;
    const char* top;  // the one folder it unpacks into
    const char* loader;
  };
  const Package packages[] = {
      {"x64/tesmira-" TESMIRA_VERSION "-win64.zip", "tesmira-" TESMIRA_VERSION "-win64",
       "/usr/lib/wine/wine64"},
      {"x86/tesmira-" TESMIRA_VERSION "-win32.zip", "tesmira-" TESMIRA_VERSION "-win32",
       "/usr/lib/wine/wine"},
  };
  for (const Package& package : packages) {
    SCOPED_TRACE(package.zip);
    TempDir unpacked;
    Process unzip;
    ASSERT_TRUE(
        unzip.start({CMAKE_COMMAND, "-E", "tar", "xf", built(package.zip)}, unpacked.path()));
    ASSERT_EQ(unzip.wait_exit(), 0);
    const std::string top = package.top;
    ASSERT_EQ(std::distance(fs::directory_iterator(unpacked.path()), fs::directory_iterator()), 1)
        << "more than the folder " << top << " at the top";
    const std::string demo = unpacked.file(top + "/demo");
    std::string ini = unpacked.read(top + "/demo/tesmira.ini");
    const std::string port_line = "listen_port = 8001";
    ASSERT_NE(ini.find(port_line), std::string::npos) << ini;
    PortReservation reservation;
    ini.replace(ini.find(port_line), port_line.size(),
                "listen_port = " + std::to_string(reservation.port()));
    unpacked.write(top + "/demo/tesmira.ini", ini);

    Process run;
    run.expect_crlf();
    ASSERT_TRUE(run.start({package.loader, unpacked.file(top + "/tesmira.exe")}, demo,
                          wine_env("sim.conf")));
    ASSERT_TRUE(run.wait_for_line(kLegendLast));
    TcpClient client;
    ASSERT_TRUE(client.connect(reservation.port()));
    ASSERT_EQ(client.read_exactly(kHeader.size()), kHeader);
    // The test card's video and audio arrive, packet after packet.
    const std::string stream = client.read_exactly(3000 * kPacketBytes);
    ASSERT_EQ(stream.size(), 3000 * kPacketBytes);
    std::set<int> pids;
    for (size_t at = 0; at < stream.size(); at += kPacketBytes) {
      ASSERT_EQ(stream[at], 0x47) << "no packet start at byte " << at;
      pids.insert(((stream[at + 1] & 0x1F) << 8) | static_cast<uint8_t>(stream[at + 2]));
    }
    EXPECT_EQ(pids.count(256), 1U);
    EXPECT_EQ(pids.count(257), 1U);
    client.close();
    run.signal(SIGINT);
    EXPECT_EQ(run.wait_exit(), 0);
    for (const std::string& m : run.messages()) {
      EXPECT_EQ(m.find("warning"), std::string::npos) << m;
      EXPECT_EQ(m.rfind("Sending ", 0), std::string::npos) << m;  // log_send_info = 0
    }
    EXPECT_NE(unpacked.read(top + "/demo/trace.log").find("SetFilter(257, 2, 1)"),
              std::string::npos);
  }
}

// The 64-bit executable writes both files by the rules the Linux program
// follows: whole, with line feeds alone, read strictly and accepted by
// promtool, with the same metrics; and each tick replaces the file already
// there (which Windows does only when asked to). The status file is named
// with a Windows path.
TEST(WineStatusFiles, X64ExecutableWritesBothFilesByTheSameRules) {
  WineRun run(kVariants[0], kTuned +
                                "refresh = 1\nshow_signal_info = 1\nmax_buffering_time = 100\n"
                                "log_send_info = 0\nmetrics_file = tesmira.prom\n"
                                "status_file = out\\status.json\n");
  fs::create_directory(run.dir().file("out"));
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(client.connect(run.port()));
  ASSERT_EQ(client.read_exactly(kHeader.size()), kHeader);
  const std::string status_path = run.dir().file("out/status.json");
  const std::string metrics_path = run.dir().file("tesmira.prom");

  auto status = [&]() -> std::optional<test::Json> {
    return test::JsonParser(read_whole(status_path).value_or("")).parse();
  };
  auto served = [](const test::Json& doc) {
    const test::Json* client = doc.get("client");
    const test::Json* sent = doc.get("sent_bytes");
    return client != nullptr && client->get("connected")->boolean && sent != nullptr &&
           sent->text != "0";
  };
  std::optional<test::Json> first;
  ASSERT_TRUE(poll_until([&] { return (first = status()) && served(*first); },
                         [&] { client.read_for(std::chrono::milliseconds(50)); }));
  // A later tick replaces it.
  std::optional<test::Json> later;
  ASSERT_TRUE(poll_until(
      [&] {
        later = status();
        return later && later->get("written_unix_ms")->text != first->get("written_unix_ms")->text;
      },
      [&] { client.read_for(std::chrono::milliseconds(50)); }));
  EXPECT_EQ(later->get("client")->get("address")->text,
            "127.0.0.1:" + std::to_string(client.local_port()));
  EXPECT_EQ(later->get("channel")->get("polarisation")->text, "V/R");

  const std::string metrics = read_whole(metrics_path).value_or("");
  const test::Metrics m = test::read_metrics(metrics);
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(metrics.find('\r'), std::string::npos);
  EXPECT_EQ(read_whole(status_path).value_or("\r").find('\r'), std::string::npos);
  const std::map<std::string, std::string> families = {
      {"tesmira_info", "gauge"},
      {"tesmira_start_time_seconds", "gauge"},
      {"tesmira_payload_bytes_total", "counter"},
      {"tesmira_continuity_errors_total", "counter"},
      {"tesmira_sent_bytes_total", "counter"},
      {"tesmira_input_dropped_deliveries_total", "counter"},
      {"tesmira_input_dropped_bytes_total", "counter"},
      {"tesmira_tuner_reinits_total", "counter"},
      {"tesmira_client_connected", "gauge"},
      {"tesmira_input_buffer_fill_bytes", "gauge"},
      {"tesmira_input_buffer_size_bytes", "gauge"},
      {"tesmira_signal_level_percent", "gauge"},
      {"tesmira_signal_quality_percent", "gauge"},
      {"tesmira_pid_packets_total", "counter"},
      {"tesmira_pid_continuity_errors_total", "counter"},
      {"tesmira_up", "gauge"},
  };
  EXPECT_EQ(m.types, families);
  EXPECT_EQ(m.value("tesmira_client_connected"), "1");
  EXPECT_EQ(m.value("tesmira_signal_level_percent"), "80");
  EXPECT_NE(m.value(R"(tesmira_pid_packets_total{pid="256"})"), "");
  EXPECT_EQ(promtool_check_metrics(metrics_path), "");

  EXPECT_EQ(run.interrupt(), 0);
  for (const std::string& folder : {run.dir().path(), run.dir().file("out")}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exe, Wine, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tesmira::e2e
