// What the tests of the viewers' port share: a viewer whose request was
// answered with the stream's head, an answer read whole, and a look at what
// a capture holds.
#pragma once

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

namespace tesmira::e2e {

inline const std::string kViewerHead =
    "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
    "Connection: close\r\n\r\n";

// What a capture holds: packets per PID, and the first fault (a lost sync,
// a continuity counter that does not go on by one: a packet lost or twice).
struct Capture {
  std::map<int, size_t> packets;
  std::string fault;
};

inline Capture look_at(const std::string& bytes) {
  Capture c;
  std::map<int, int> last_cc;
  if (bytes.size() % kPacketBytes != 0) c.fault = "not whole packets";
  for (size_t at = 0; at + kPacketBytes <= bytes.size() && c.fault.empty(); at += kPacketBytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if (p[0] != 0x47) {
      c.fault = "no sync byte at " + std::to_string(at);
      break;
    }
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    const int cc = p[3] & 0x0F;
    ++c.packets[pid];
    const auto before = last_cc.find(pid);
    if (before != last_cc.end() && cc != ((before->second + 1) & 0x0F)) {
      c.fault = "pid " + std::to_string(pid) + ": counter " + std::to_string(before->second) +
                " then " + std::to_string(cc) + " at " + std::to_string(at);
    }
    last_cc[pid] = cc;
  }
  return c;
}

inline std::set<int> pids_in(const Capture& c) {
  std::set<int> pids;
  for (const auto& [pid, n] : c.packets) pids.insert(pid);
  return pids;
}

// A viewer whose request was answered with the stream's head.
inline std::unique_ptr<TcpClient> viewer(uint16_t port, const std::string& path) {
  auto c = std::make_unique<TcpClient>();
  if (!c->connect(port) || !c->send("GET " + path + " HTTP/1.1\r\nHost: box\r\n\r\n")) {
    return nullptr;
  }
  if (c->read_exactly(kViewerHead.size()) != kViewerHead) return nullptr;
  return c;
}

inline std::string answer(uint16_t port, const std::string& path) {
  TcpClient c;
  if (!c.connect(port) || !c.send("GET " + path + " HTTP/1.1\r\n\r\n")) return {};
  std::string all;
  for (std::string block; !(block = c.read_for(200ms)).empty();) all += block;
  return all;
}

inline int count_calls(const std::vector<std::string>& trace, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      trace.begin(), trace.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Reads about `packets` packets from `c`.
inline std::string read_packets(TcpClient& c, size_t packets) {
  return c.read_exactly(packets * kPacketBytes);
}

// The generator's PIDs: PAT, PMT, counter.
inline constexpr int kPmtPid = 4096;

struct PidsRun {
  explicit PidsRun(const std::string& pids, const std::string& sim = "")
      : run(kTunedDefaultSky + "pids = " + pids + "\nhttp_port = " + std::to_string(http.port()) +
                "\n",
            sim) {}
  bool start() {
    return run.start_up() && run.process().wait_for_substr(":" + std::to_string(http.port()));
  }
  PortReservation http;
  SimRun run;
};

// A viewer for classic_capture(): its path, the PIDs it must get, and the
// PIDs whose filters the run waits for before the capture.
struct AskingViewer {
  std::string path;
  std::set<int> pids;
  std::vector<int> filters;
};

// A classic client's capture of the program run on `sim` (each packet
// delivered on its own, so that the stream's order is the generator's
// whatever moment each filter was installed at: in blocks, where the PAT's
// fall among the counter's would depend on it), with `viewers` at once.
// `skip` packets are passed over first, then `keep` are kept.
inline std::string classic_capture(const std::string& sim, const std::vector<AskingViewer>& viewers,
                                   size_t skip, size_t keep) {
  PidsRun r("0, 256", sim);
  if (!r.start()) return {};
  TcpClient classic;
  if (!connect_to_stream(classic, r.run.port())) return {};
  std::vector<std::unique_ptr<TcpClient>> v;
  for (const AskingViewer& a : viewers) {
    v.push_back(viewer(r.http.port(), a.path));
    if (!v.back()) return {};
    for (int pid : a.filters) {
      const std::string call = "SetFilter(" + std::to_string(pid) + ", 2, 1) = 1";
      if (!r.run.wait_trace(
              [&](const std::vector<std::string>& t) { return count_calls(t, call) == 1; })) {
        return {};
      }
    }
  }
  if (classic.read_exactly(skip * kPacketBytes).size() != skip * kPacketBytes) return {};
  std::string kept = classic.read_exactly(keep * kPacketBytes);
  for (size_t i = 0; i < v.size(); ++i) {
    // The viewers had their own PIDs meanwhile.
    const Capture seen = look_at(v[i]->read_exactly(3000 * kPacketBytes));
    EXPECT_EQ(seen.fault, "") << viewers[i].path;
    EXPECT_EQ(pids_in(seen), viewers[i].pids) << viewers[i].path;
  }
  r.run.stop();
  return kept;
}

// The offset in `in` of the packet that begins `packet`, on packet
// boundaries; npos when it is not there.
inline size_t find_packet(const std::string& in, const std::string& packet) {
  for (size_t at = 0; at + kPacketBytes <= in.size(); at += kPacketBytes) {
    if (in.compare(at, kPacketBytes, packet) == 0) return at;
  }
  return std::string::npos;
}

// That the classic client's capture `with` the viewers of `what` is within
// the one `without` them, byte for byte.
inline void expect_same_classic(const std::string& without, const std::string& with,
                                const std::set<int>& classic_pids, const std::string& what) {
  ASSERT_EQ(without.size(), 13000 * kPacketBytes);
  ASSERT_EQ(with.size(), 2600 * kPacketBytes);
  EXPECT_EQ(look_at(with).fault, "");
  EXPECT_EQ(pids_in(look_at(with)), classic_pids);
  // The generator's stream is the same in every run from its lock on; a
  // counter packet is found once in it.
  size_t first_counter = 0;
  while (first_counter < with.size() && (with[first_counter + 1] & 0x1F) == 0 &&
         with[first_counter + 2] == 0) {
    first_counter += kPacketBytes;
  }
  const size_t at = find_packet(without, with.substr(first_counter, kPacketBytes));
  ASSERT_NE(at, std::string::npos)
      << "the capture with " << what << " is not within the one without";
  const size_t overlap = std::min(with.size() - first_counter, without.size() - at);
  EXPECT_GE(overlap, 2000 * kPacketBytes);
  EXPECT_EQ(look_at(without).fault, "");
  // The first packet that differs, if one does.
  for (size_t k = 0; k < overlap; k += kPacketBytes) {
    if (with.compare(first_counter + k, kPacketBytes, without, at + k, kPacketBytes) == 0) continue;
    ADD_FAILURE() << "the classic client's bytes differ with " << what << ", at packet "
                  << k / kPacketBytes << " of " << overlap / kPacketBytes << ": pid "
                  << (((with[first_counter + k + 1] & 0x1F) << 8) |
                      (with[first_counter + k + 2] & 0xFF))
                  << " instead of pid "
                  << (((without[at + k + 1] & 0x1F) << 8) | (without[at + k + 2] & 0xFF));
    break;
  }
}

}  // namespace tesmira::e2e
