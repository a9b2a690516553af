// Viewers of a programme of the transponder, and its playlist: each viewer
// gets its programme alone behind a PAT of its own, follows its map's
// changes, and the classic client's bytes stay the same.
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "test_card.h"
#include "viewer_e2e.h"

namespace tesmira::e2e {
namespace {

// The programmes (number, map PID) of every PAT section in `bytes`, whole
// packets of a viewer's stream; a section whose CRC does not hold is listed
// as {{-1, -1}}.
using Programmes = std::vector<std::pair<int, int>>;
std::vector<Programmes> pats_in(const std::string& bytes) {
  std::vector<Programmes> pats;
  for (size_t at = 0; at + kPacketBytes <= bytes.size(); at += kPacketBytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if ((((p[1] & 0x1F) << 8) | p[2]) != 0 || (p[1] & 0x40) == 0) continue;
    const uint8_t* s = p + 5 + p[4];
    const int length = ((s[1] & 0x0F) << 8) | s[2];
    if (s + 3 + length > p + kPacketBytes || length < 9) continue;
    uint32_t crc = 0xFFFFFFFF;
    for (int i = 0; i < 3 + length; ++i) {
      crc ^= static_cast<uint32_t>(s[i]) << 24;
      for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000U) ? (crc << 1) ^ 0x04C11DB7U : crc << 1;
    }
    if (crc != 0) {
      pats.push_back({{-1, -1}});
      continue;
    }
    Programmes list;
    for (int e = 8; e + 4 <= 3 + length - 4; e += 4) {
      list.emplace_back((s[e] << 8) | s[e + 1], ((s[e + 2] & 0x1F) << 8) | s[e + 3]);
    }
    pats.push_back(list);
  }
  return pats;
}

// The generator's three named programmes (maps on 4096 to 4098, counters on
// 256 to 258) with the SDT; the classic client gets PIDs 0 and 256.
const std::string kClassicPids = "0, 256";

// A request's whole answer, with its Host header (none when empty).
std::string ask(uint16_t port, const std::string& request_line, const std::string& host) {
  TcpClient c;
  const std::string head = host.empty() ? "" : "Host: " + host + "\r\n";
  if (!c.connect(port) || !c.send(request_line + "\r\n" + head + "\r\n")) return {};
  std::string all;
  for (std::string block; !(block = c.read_for(6s)).empty();) all += block;
  return all;
}

std::string body_of(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// The playlist of the generator's programmes on `host`, named or not.
std::string expected_playlist(const std::string& host, bool named) {
  std::string out = "#EXTM3U\n";
  for (int n = 1; n <= 3; ++n) {
    const SdtName& s = kSdtNames.at(static_cast<size_t>(n - 1));
    const std::string number = std::to_string(n);
    const std::string name = named ? std::string(s.service) : "Service " + number;
    out.append("#EXTINF:-1 tvg-id=\"").append(number).append("\" tvg-name=\"").append(name);
    out += "\"";
    if (named) out.append(" group-title=\"").append(s.provider).append("\"");
    if (named && n == 3) out += " radio=\"true\"";
    out.append(",").append(name).append("\nhttp://").append(host).append("/service/");
    out.append(number).append("\n");
  }
  return out;
}

TEST(ProgrammeViewers, TwoProgrammesAtOnceEachAloneBehindItsOwnPatTheirFiltersGoAfterTheGrace) {
  PidsRun r(kClassicPids, kNamedProgrammesTransponder);
  ASSERT_TRUE(r.start());
  std::unique_ptr<TcpClient> one = viewer(r.http.port(), "/service/1");
  ASSERT_TRUE(one);
  std::unique_ptr<TcpClient> two = viewer(r.http.port(), "/service/0x2");
  ASSERT_TRUE(two);
  // About a second of each: the counter's 25 packets a table round.
  const std::string one_bytes = read_packets(*one, 1500);
  const std::string two_bytes = read_packets(*two, 1500);
  const Capture first = look_at(one_bytes);
  const Capture second = look_at(two_bytes);
  EXPECT_EQ(first.fault, "");
  EXPECT_EQ(second.fault, "");
  EXPECT_EQ(pids_in(first), (std::set<int>{0, 256, 4096}));
  EXPECT_EQ(pids_in(second), (std::set<int>{0, 257, 4097}));
  const std::vector<Programmes> pats_one = pats_in(one_bytes);
  const std::vector<Programmes> pats_two = pats_in(two_bytes);
  ASSERT_GE(pats_one.size(), 10U);
  ASSERT_GE(pats_two.size(), 10U);
  for (const Programmes& pat : pats_one) EXPECT_EQ(pat, (Programmes{{1, 4096}}));
  for (const Programmes& pat : pats_two) EXPECT_EQ(pat, (Programmes{{2, 4097}}));

  Process& p = r.run.process();
  EXPECT_TRUE(p.wait_for_substr(" connected to /service/1 (service 1, pids 0,256,4096): "));
  EXPECT_TRUE(p.wait_for_substr(" connected to /service/0x2 (service 2, pids 0,257,4097): "));
  // The programme's own filters and the tables' (SDT, maps) beside pids'.
  for (int pid : {17, 4096, 4097, 4098, 257}) {
    EXPECT_EQ(count_calls(r.run.trace(), "SetFilter(" + std::to_string(pid) + ", 2, 1) = 1"), 1)
        << pid;
  }
  EXPECT_EQ(count_calls(r.run.trace(), "DelFilter("), 0);

  one.reset();
  two.reset();
  const auto left = std::chrono::steady_clock::now();
  // Every filter for viewers goes once a grace has passed (a line for those
  // removed at once).
  ASSERT_TRUE(r.run.wait_trace(
      [](const std::vector<std::string>& t) { return count_calls(t, "DelFilter(") == 5; }));
  EXPECT_GE(std::chrono::steady_clock::now() - left, 4s);
  EXPECT_TRUE(p.wait_for_substr(", asked for by none in 5 s (0 filters for viewers)."))
      << joined(p.messages());
  // The classic filters (1 and 2) were never touched.
  EXPECT_EQ(count_calls(r.run.trace(), "DelFilter(1)"), 0);
  EXPECT_EQ(count_calls(r.run.trace(), "DelFilter(2)"), 0);
  EXPECT_EQ(r.run.stop(), 0);
}

TEST(ProgrammeViewers, TheClassicClientsBytesAreTheSameWithViewersOfProgrammes) {
  const std::string sim = "block_packets = 1\n" + kNamedProgrammesTransponder;
  const std::string without = classic_capture(sim, {}, 0, 13000);
  const std::string with = classic_capture(
      sim, {{"/service/1", {0, 256, 4096}, {4096}}, {"/service/2", {0, 257, 4097}, {4097, 257}}},
      2600, 2600);
  expect_same_classic(without, with, {0, 256}, "viewers of /service/1 and /service/2");
}

TEST(ProgrammeViewers, AProgrammeNotInThePatIs404WithTheProgrammesItLists) {
  PidsRun r(kClassicPids, kNamedProgrammesTransponder);
  ASSERT_TRUE(r.start());
  const std::string refused = ask(r.http.port(), "GET /service/9 HTTP/1.1", "box");
  EXPECT_EQ(refused.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0U) << refused;
  EXPECT_TRUE(r.run.process().wait_for_substr(
      " refused with 404: service 9 is not in the PAT (it lists: 1, 2, 3)."));
  EXPECT_EQ(r.run.stop(), 0);
}

TEST(ProgrammeViewers, AViewerFollowsItsProgrammesMap) {
  TempDir scratch;
  PidsRun r(kClassicPids, kNamedProgrammesTransponder +
                              "extra_pid = 300\nextra_pid_file = " + scratch.file("extra") + "\n");
  ASSERT_TRUE(r.start());
  std::unique_ptr<TcpClient> v = viewer(r.http.port(), "/service/1");
  ASSERT_TRUE(v);
  EXPECT_EQ(pids_in(look_at(read_packets(*v, 3000))), (std::set<int>{0, 256, 4096}));
  scratch.write("extra", "");
  Process& p = r.run.process();
  std::string after;
  ASSERT_TRUE(poll_until(
      [&] {
        return look_at(after.substr(0, after.size() - after.size() % kPacketBytes)).packets[300] >=
               10;
      },
      [&] { after += v->read_for(20ms); }))
      << joined(p.messages());
  EXPECT_EQ(look_at(after.substr(0, after.size() - after.size() % kPacketBytes)).fault, "");
  EXPECT_TRUE(p.wait_for_substr(": service 1 now has pids 0,256,300,4096."));
  EXPECT_EQ(count_calls(r.run.trace(), "SetFilter(300, 2, 1) = 1"), 1);
  // The map loses it again, once the line of the change may be followed by
  // another (one a second): the viewer's filter goes after the grace.
  const auto gained = std::chrono::steady_clock::now();
  ASSERT_TRUE(poll_until([&] { return std::chrono::steady_clock::now() - gained > 1500ms; },
                         [&] { v->read_for(20ms); }));
  ASSERT_EQ(::unlink(scratch.file("extra").c_str()), 0);
  const std::string removed = "Filter removed for viewers: pid 300, asked for by none in 5 s";
  ASSERT_TRUE(poll_until(
      [&] {
        const std::vector<std::string> m = p.messages();
        return std::any_of(m.begin(), m.end(), [&](const std::string& l) {
          return l.find(removed) != std::string::npos;
        });
      },
      [&] { v->read_for(20ms); }))
      << joined(p.messages());
  EXPECT_TRUE(p.wait_for_substr(": service 1 now has pids 0,256,4096.")) << joined(p.messages());
  EXPECT_EQ(r.run.stop(), 0);
}

TEST(ProgrammeViewers, ThePlaylistNamesTheProgrammesFromTheSdtOnTheRequestsHost) {
  PidsRun r(kClassicPids, kNamedProgrammesTransponder);
  ASSERT_TRUE(r.start());
  const std::string got = ask(r.http.port(), "GET /playlist.m3u HTTP/1.1", "box.lan:8080");
  const std::string body = expected_playlist("box.lan:8080", true);
  EXPECT_EQ(got,
            "HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) +
                "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n" + body);
  EXPECT_TRUE(r.run.process().wait_for_substr(": 3 programmes, named from the SDT."));
  // HEAD: the same head, no body.
  const std::string head = ask(r.http.port(), "HEAD /playlist.m3u HTTP/1.1", "box.lan:8080");
  EXPECT_EQ(head, got.substr(0, got.size() - body.size()));
  // Without a Host header: the address the request came in on.
  const std::string here = "127.0.0.1:" + std::to_string(r.http.port());
  EXPECT_EQ(body_of(ask(r.http.port(), "GET /playlist.m3u HTTP/1.0", "")),
            expected_playlist(here, true));
  EXPECT_EQ(r.run.stop(), 0);
}

TEST(ProgrammeViewers, WithoutAnSdtThePlaylistNamesTheProgrammesByNumberAndSaysWhy) {
  PidsRun r(kClassicPids,
            "[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\nfec = "
            "3/4\nprograms = 3\n");
  ASSERT_TRUE(r.start());
  const std::string got = ask(r.http.port(), "GET /playlist.m3u HTTP/1.1", "box");
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << got;
  EXPECT_EQ(body_of(got), expected_playlist("box", false));
  EXPECT_TRUE(r.run.process().wait_for_substr(
      ": 3 programmes without their names: no SDT has come within 5 s."));
  EXPECT_EQ(r.run.stop(), 0);
}

TEST(ProgrammeViewers, AProgrammeBeyondTheDriversFiltersIsRefusedWith503) {
  // pids takes two filters, the tables (SDT, three maps) four: none is left
  // for the second programme's counter, the first's is in pids.
  PidsRun r(kClassicPids, "max_filters = 6\n" + kNamedProgrammesTransponder);
  ASSERT_TRUE(r.start());
  std::unique_ptr<TcpClient> one = viewer(r.http.port(), "/service/1");
  ASSERT_TRUE(one);
  EXPECT_EQ(pids_in(look_at(read_packets(*one, 3000))), (std::set<int>{0, 256, 4096}));
  const std::string refused = ask(r.http.port(), "GET /service/2 HTTP/1.1", "box");
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0U) << refused;
  EXPECT_TRUE(r.run.process().wait_for_substr(
      " refused with 503: the driver gives no more filters: SetFilter(pid=257) failed with 6 "
      "installed (2 for pids and service, 4 for viewers)."))
      << joined(r.run.process().messages());
  // The first viewer goes on.
  EXPECT_EQ(look_at(read_packets(*one, 200)).fault, "");
  EXPECT_EQ(r.run.stop(), 0);
}

TEST(ProgrammeViewers, TablesBeyondTheDriversFiltersAreSaidAndTheViewerRefusedWith503) {
  // One filter beyond pids: the SDT's, the maps' cannot be added.
  PidsRun r(kClassicPids, "max_filters = 3\n" + kNamedProgrammesTransponder);
  ASSERT_TRUE(r.start());
  const std::string refused = ask(r.http.port(), "GET /service/2 HTTP/1.1", "box");
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0U) << refused;
  Process& p = r.run.process();
  EXPECT_TRUE(p.wait_for_substr("The programmes' tables cannot all be read: SetFilter(pid="))
      << joined(p.messages());
  EXPECT_TRUE(
      p.wait_for_substr(" refused with 503: the PMT of service 2 has not come within 5 s."));
  EXPECT_EQ(r.run.stop(), 0);
}

}  // namespace
}  // namespace tesmira::e2e
