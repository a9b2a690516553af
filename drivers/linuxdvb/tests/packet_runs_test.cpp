// The dvr's bytes cut into runs of whole packets, against hand-made streams.
#include "linuxdvb/src/packet_runs.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kldvb {
namespace {

void to_a(uint8_t*, int32_t) {}
void to_b(uint8_t*, int32_t) {}
void to_all(uint8_t*, int32_t) {}

// Filters: PID 256 to a, 257 to b; every PID also to `all` when `whole` is set.
PacketRoute route(bool whole) {
  return [whole](uint16_t pid, std::vector<DataCallback>& targets) {
    if (pid == 256) targets.push_back(to_a);
    if (pid == 257) targets.push_back(to_b);
    if (whole) targets.push_back(to_all);
  };
}

std::string names(const std::vector<DataCallback>& targets) {
  const std::map<DataCallback, std::string> name{{to_a, "a"}, {to_b, "b"}, {to_all, "all"}};
  std::string out;
  for (DataCallback t : targets) out += (out.empty() ? "" : " ") + name.at(t);
  return out;
}

// Bytes from words: "a", "b" and "o" are whole packets of PID 256, 257 and 300 whose
// payload holds no sync byte; "a100" the first 100 bytes of one; "#47" one byte 0x47.
std::vector<uint8_t> bytes_of(const std::string& words) {
  std::vector<uint8_t> out;
  std::istringstream in(words);
  for (std::string w; in >> w;) {
    if (w[0] == '#') {
      out.push_back(static_cast<uint8_t>(std::stoi(w.substr(1), nullptr, 16)));
      continue;
    }
    const int pid = w[0] == 'a' ? 256 : w[0] == 'b' ? 257 : 300;
    std::vector<uint8_t> packet(kTsPacket, 0x11);
    packet[0] = kSyncByte;
    packet[1] = static_cast<uint8_t>(pid >> 8);
    packet[2] = static_cast<uint8_t>(pid);
    const size_t size = w.size() > 1 ? std::stoul(w.substr(1)) : kTsPacket;
    out.insert(out.end(), packet.begin(), packet.begin() + static_cast<long>(size));
  }
  return out;
}

TEST(LinuxDvbPacketRuns, SyncAndRuns) {
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table, in reading order
  struct Case {
    const char* name;
    const char* stream;
    bool synced;
    bool whole;        // every packet also goes to `all`
    const char* runs;  // "offset+size targets; ..."
    size_t consumed;
    size_t skipped;
    bool synced_after;
  } cases[] = {
      {"one PID, one run", "a a a", true, false, "0+564 a", 564, 0, true},
      {"a change of callbacks ends a run", "a b b a", true, false, "0+188 a; 188+376 b; 564+188 a",
       752, 0, true},
      {"two callbacks, one call", "a o b", true, true, "0+188 a all; 188+188 all; 376+188 b all",
       564, 0, true},
      {"a packet nobody wants is not handed over", "a o a", true, false, "0+188 a; 376+188 a", 564,
       0, true},
      {"a cut packet at the end waits", "a a a100", true, false, "0+376 a", 376, 0, true},
      {"junk with a false sync byte", "#00 #47 #12 #34 #56 a a a", true, false, "5+564 a", 569, 5,
       true},
      {"a lost byte ends the run; an unconfirmed sync byte waits", "a a #00 a", true, false,
       "0+376 a", 377, 1, false},
      {"out of sync, a packet confirms the one before", "a a", false, false, "0+376 a", 376, 0,
       true},
      {"out of sync, one packet waits", "a", false, false, "", 0, 0, false},
      {"out of sync, a sync byte not confirmed", "#47 #00 a a", false, false, "2+376 a", 378, 2,
       true},
      {"nothing", "", true, false, "", 0, 0, true},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = bytes_of(c.stream);
    bool synced = c.synced;
    std::string runs;
    const PacketRuns got = split_packet_runs(
        data.data(), data.size(), synced, route(c.whole),
        [&](const uint8_t* run, size_t size, const std::vector<DataCallback>& targets) {
          runs += (runs.empty() ? "" : "; ") + std::to_string(run - data.data()) + "+" +
                  std::to_string(size) + " " + names(targets);
        });
    EXPECT_EQ(runs, c.runs) << c.name;
    EXPECT_EQ(got.consumed, c.consumed) << c.name;
    EXPECT_EQ(got.skipped, c.skipped) << c.name;
    EXPECT_EQ(synced, c.synced_after) << c.name;
  }
}

}  // namespace
}  // namespace kldvb
