// Viewers of chosen PIDs: only those PIDs' packets, each once; the filters
// they need come with them and go a grace after them; the classic client's
// bytes are the same whatever they ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"
#include "viewer_e2e.h"

namespace tesmira::e2e {
namespace {

using namespace std::chrono_literals;

TEST(Viewers, AViewerOfChosenPidsGetsThemAloneAndTheirFilterGoesAGraceAfterIt) {
  PidsRun r("0, 256");
  ASSERT_TRUE(r.start());
  std::unique_ptr<TcpClient> first = viewer(r.http.port(), "/pids/0,4096");
  ASSERT_TRUE(first);
  // About a second of the generator: 27 PATs and PMTs.
  const Capture got = look_at(read_packets(*first, 50));
  EXPECT_EQ(got.fault, "");
  EXPECT_EQ(pids_in(got), (std::set<int>{0, kPmtPid}));
  EXPECT_GE(got.packets.at(kPmtPid), 20U);
  EXPECT_EQ(count_calls(r.run.trace(), "SetFilter(4096, 2, 1) = 1"), 1);
  Process& p = r.run.process();
  EXPECT_TRUE(p.wait_for_substr(" connected to /pids/0,4096 (pids 0,4096): 1 of 16 viewers."));
  EXPECT_TRUE(p.wait_for_line("Filter added for viewers: pid 4096 (1 filter for viewers)."));

  // Zapping back within the grace finds the filter there.
  first.reset();
  ASSERT_TRUE(p.wait_for_substr(" left after "));
  std::unique_ptr<TcpClient> again = viewer(r.http.port(), "/?pids=4096");
  ASSERT_TRUE(again);
  const Capture back = look_at(read_packets(*again, 10));
  EXPECT_EQ(back.fault, "");
  EXPECT_EQ(pids_in(back), std::set<int>{kPmtPid});
  EXPECT_EQ(count_calls(r.run.trace(), "SetFilter(4096, 2, 1)"), 1);
  EXPECT_EQ(count_calls(r.run.trace(), "DelFilter("), 0);

  again.reset();
  const auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.wait_for(
      [](const std::string& l) { return l.find(" left after ") != std::string::npos; }, kWait));
  const std::string removed =
      "Filter removed for viewers: pid 4096, asked for by none in 5 s (0 filters for viewers).";
  ASSERT_TRUE(p.wait_for_line(removed));
  // The grace is counted from the leave, which the test sees after it.
  EXPECT_GE(std::chrono::steady_clock::now() - left, 4s);
  ASSERT_TRUE(r.run.wait_trace(
      [](const std::vector<std::string>& t) { return count_calls(t, "DelFilter(3) = 1") == 1; }));
  // The classic filters were never touched.
  EXPECT_EQ(count_calls(r.run.trace(), "DelFilter("), 1);
  EXPECT_EQ(r.run.stop(), 0);
}

TEST(Viewers, TheClassicClientsBytesAreTheSameWithAViewerOfOtherPids) {
  // About five seconds without; one second, after one, with.
  const std::string without = classic_capture("block_packets = 1\n", {}, 0, 13000);
  const std::string with = classic_capture(
      "block_packets = 1\n", {{"/pids/256,4096", {256, kPmtPid}, {4096}}}, 2600, 2600);
  expect_same_classic(without, with, {0, 256}, "a viewer of other PIDs");
}

TEST(Viewers, TheWholeTransponderAndAChosenPidEachOnceBesideIt) {
  PidsRun r("0, 256");
  ASSERT_TRUE(r.start());
  std::unique_ptr<TcpClient> all = viewer(r.http.port(), "/pids/all");
  ASSERT_TRUE(all);
  std::unique_ptr<TcpClient> pmt = viewer(r.http.port(), "/pids/4096");
  ASSERT_TRUE(pmt);
  ASSERT_TRUE(r.run.wait_trace([](const std::vector<std::string>& t) {
    return count_calls(t, "SetFilter(8192, 2, 1) = 1") == 1 &&
           count_calls(t, "SetFilter(4096, 2, 1) = 1") == 1;
  }));
  TcpClient classic;
  ASSERT_TRUE(connect_to_stream(classic, r.run.port()));
  const Capture whole = look_at(read_packets(*all, 3000));
  const Capture one = look_at(read_packets(*pmt, 20));
  const Capture set = look_at(read_packets(classic, 3000));
  // Counters that go on by one: no packet twice, though two filters and the
  // classic ones deliver them.
  EXPECT_EQ(whole.fault, "");
  EXPECT_EQ(pids_in(whole), (std::set<int>{0, 256, kPmtPid}));
  EXPECT_EQ(one.fault, "");
  EXPECT_EQ(pids_in(one), std::set<int>{kPmtPid});
  EXPECT_EQ(set.fault, "");
  EXPECT_EQ(pids_in(set), (std::set<int>{0, 256}));
  EXPECT_TRUE(r.run.process().wait_for_substr(" connected to /pids/all (pids all): "));
  EXPECT_EQ(r.run.stop(), 0);
}

TEST(Viewers, WithTheWholeTransponderInPidsNoFilterIsAdded) {
  PidsRun r("8192");
  ASSERT_TRUE(r.start());
  std::unique_ptr<TcpClient> v = viewer(r.http.port(), "/pids/4096");
  ASSERT_TRUE(v);
  const Capture got = look_at(read_packets(*v, 20));
  EXPECT_EQ(got.fault, "");
  EXPECT_EQ(pids_in(got), std::set<int>{kPmtPid});
  EXPECT_EQ(count_calls(r.run.trace(), "SetFilter("), 1);
  EXPECT_EQ(r.run.stop(), 0);
}

TEST(Viewers, ARequestBeyondTheDriversFiltersIsRefusedWith503AndChangesNothing) {
  // Two filters for pids; one left.
  PidsRun r("0, 256", "max_filters = 3\n");
  ASSERT_TRUE(r.start());
  const std::string refused = answer(r.http.port(), "/pids/4096,4097");
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0U) << refused;
  EXPECT_TRUE(r.run.process().wait_for_substr(
      " refused with 503: the driver gives no more filters: SetFilter(pid=4097) failed with 2 "
      "installed (2 for pids and service, 0 for viewers)."));
  // What the refused request installed is removed again; the rest stays.
  ASSERT_TRUE(r.run.wait_trace([](const std::vector<std::string>& t) {
    return count_calls(t, "SetFilter(4097, 2, 1) = 0") == 1 &&
           count_calls(t, "DelFilter(3) = 1") == 1;
  }));
  EXPECT_EQ(count_calls(r.run.trace(), "DelFilter("), 1);
  // One PID fits.
  std::unique_ptr<TcpClient> v = viewer(r.http.port(), "/pids/4096");
  ASSERT_TRUE(v);
  EXPECT_EQ(pids_in(look_at(read_packets(*v, 10))), std::set<int>{kPmtPid});
  EXPECT_EQ(r.run.stop(), 0);
}

TEST(Viewers, AViewersFiltersAreInstalledAgainAfterAReinitialisation) {
  // Three seconds of stream, then two seconds of nothing: the judge
  // re-initialises the tuner, which closes every filter.
  PidsRun r("0, 256", "stall.after_bytes = 1500000\nstall.ms = 2000\n");
  ASSERT_TRUE(r.start());
  std::unique_ptr<TcpClient> v = viewer(r.http.port(), "/pids/0,4096");
  ASSERT_TRUE(v);
  Process& p = r.run.process();
  ASSERT_TRUE(poll_until([&] { return p.count("Datastream lost. Reinit tuner count = 1") > 0; },
                         [&] { v->read_for(20ms); }));
  // Once the tuner is open again, its filter comes back, and its packets.
  ASSERT_TRUE(r.run.wait_trace([](const std::vector<std::string>& t) {
    return count_calls(t, "SetFilter(4096, 2, 1) = 1") == 2;
  }));
  const std::vector<std::string> t = r.run.trace();
  const auto stop = std::find(t.begin(), t.end(), "StopDVB() = 1");
  ASSERT_NE(stop, t.end());
  EXPECT_TRUE(std::any_of(stop, t.end(), [](const std::string& l) {
    return l.rfind("SetFilter(4096, 2, 1) = 1", 0) == 0;
  }));
  std::string after;
  ASSERT_TRUE(poll_until(
      [&] {
        return look_at(after.substr(0, after.size() - after.size() % kPacketBytes))
                   .packets[kPmtPid] >= 5;
      },
      [&] { after += v->read_for(20ms); }));
  EXPECT_EQ(r.run.stop(), 0);
}

// A driver that delivers after StopDVB to a filter installed for viewers
// alone: its library stays loaded, as for any other filter.
TEST(Viewers, ADriverThatDeliversLateToAViewersFilterKeepsItsLibrary) {
  PidsRun r("", "late_delivery_ms = 300\n");
  ASSERT_TRUE(r.start());
  std::unique_ptr<TcpClient> v = viewer(r.http.port(), "/pids/4096");
  ASSERT_TRUE(v);
  EXPECT_EQ(pids_in(look_at(read_packets(*v, 5))), std::set<int>{kPmtPid});
  EXPECT_EQ(r.run.stop(), 0);
  EXPECT_TRUE(r.run.process().wait_for_line(
      "Warning: the driver delivered after DelFilter or StopDVB (filter 1, pid 4096); such "
      "deliveries are dropped and its library stays loaded from now on."));
}

// A driver call for a viewer's filter that does not return holds the tuner
// lock: the viewer is refused once its wait is over, and the others are
// served meanwhile.
TEST(Viewers, AViewerWhoseFilterCallHangsIsRefusedAndTheOthersGoOn) {
  // The third SetFilter, after those of pids, never returns.
  PidsRun r("0, 256", "hang.SetFilter = 3\n");
  ASSERT_TRUE(r.start());
  TcpClient waiting;
  ASSERT_TRUE(waiting.connect(r.http.port()));
  ASSERT_TRUE(waiting.send("GET /pids/4096 HTTP/1.1\r\n\r\n"));
  std::unique_ptr<TcpClient> as_set = viewer(r.http.port(), "/");
  ASSERT_TRUE(as_set);
  EXPECT_EQ(pids_in(look_at(read_packets(*as_set, 3000))), (std::set<int>{0, 256}));
  const std::string refused = waiting.read_exactly(40, 25s);
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0U) << refused;
  EXPECT_TRUE(r.run.process().wait_for_substr(
      " refused with 503: the tuner did not take its filters within 10 s (a re-initialisation, "
      "or a driver call that does not return)."));
  // The stop ends the program within its bound, without closing the tuner.
  r.run.process().signal(SIGTERM);
  EXPECT_EQ(r.run.process().wait_exit(25s), kExitStopNotClosed);
}

}  // namespace
}  // namespace tesmira::e2e
