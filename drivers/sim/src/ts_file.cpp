#include "sim/src/ts_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace ksim {

namespace {

constexpr int64_t kPcrWrap = (int64_t{1} << 33) * 300;
constexpr size_t kMaxFileBytes = size_t{1} << 30;

// The PCR of a packet in 27 MHz ticks, or -1.
int64_t packet_pcr(const uint8_t* p) {
  if (!has_pcr(p)) return -1;
  int64_t ext = ((p[10] & 1) << 8) | p[11];
  return pcr_base(p) * 300 + ext;
}

void find_pid_ends(TsFile& f) {
  for (size_t i = 0; i < f.packets; ++i) {
    const uint8_t* p = &f.bytes[i * kPacketSize];
    PidEnds& e = f.pids[packet_pid(p)];
    if (e.first_cc < 0) {
      e.first_cc = p[3] & 0x0F;
      e.first_has_payload = has_payload(p);
    }
    e.last_cc = p[3] & 0x0F;
  }
}

// Fills the timing from packet byte positions at a constant rate.
void time_by_bitrate(int64_t bitrate_bps, TsFile& f) {
  f.time_27mhz.resize(f.packets);
  auto at = [&](size_t i) {
    return static_cast<int64_t>(static_cast<double>(i) * kPacketSize * 8 * kPcrHz /
                                static_cast<double>(bitrate_bps));
  };
  for (size_t i = 0; i < f.packets; ++i) f.time_27mhz[i] = at(i);
  f.pass_27mhz = at(f.packets);
}

// Fills the timing from the PCRs of the first PID that carries one; false without two.
bool time_by_pcr(TsFile& f) {
  int pcr_pid = -1;
  std::vector<std::pair<size_t, int64_t>> pcrs;
  for (size_t i = 0; i < f.packets; ++i) {
    const uint8_t* p = &f.bytes[i * kPacketSize];
    int64_t pcr = packet_pcr(p);
    if (pcr < 0) continue;
    if (pcr_pid < 0) pcr_pid = packet_pid(p);
    if (packet_pid(p) == pcr_pid) pcrs.emplace_back(i, pcr);
  }
  // The mean spacing over the segments that look sane (forward, under a second).
  int64_t ticks = 0;
  size_t spaced = 0;
  auto segment = [&](size_t k) {
    int64_t d = (pcrs[k + 1].second - pcrs[k].second + kPcrWrap) % kPcrWrap;
    return d > 0 && d < kPcrHz ? d : -1;
  };
  for (size_t k = 0; k + 1 < pcrs.size(); ++k) {
    if (int64_t d = segment(k); d > 0) {
      ticks += d;
      spaced += pcrs[k + 1].first - pcrs[k].first;
    }
  }
  if (spaced == 0) return false;
  const double mean = static_cast<double>(ticks) / static_cast<double>(spaced);
  f.time_27mhz.assign(f.packets, 0);
  auto mean_at = [&](size_t n) { return static_cast<int64_t>(static_cast<double>(n) * mean); };
  size_t first = pcrs.front().first;
  for (size_t i = 0; i <= first; ++i) f.time_27mhz[i] = mean_at(i);
  for (size_t k = 0; k + 1 < pcrs.size(); ++k) {
    size_t a = pcrs[k].first;
    size_t b = pcrs[k + 1].first;
    int64_t d = segment(k);
    for (size_t i = a + 1; i <= b; ++i) {
      int64_t step =
          d > 0 ? static_cast<int64_t>(static_cast<double>(d) * static_cast<double>(i - a) /
                                       static_cast<double>(b - a))
                : mean_at(i - a);
      f.time_27mhz[i] = f.time_27mhz[a] + step;
    }
  }
  size_t last = pcrs.back().first;
  for (size_t i = last + 1; i < f.packets; ++i) {
    f.time_27mhz[i] = f.time_27mhz[last] + mean_at(i - last);
  }
  f.pass_27mhz = f.time_27mhz[f.packets - 1] + mean_at(1);
  return true;
}

}  // namespace

std::string load_ts_file(const std::string& path, int64_t bitrate_bps, TsFile& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return path + ": cannot open: " + std::strerror(errno);
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<size_t>(size) > kMaxFileBytes) {
    return path + ": too large (at most 1 GiB)";
  }
  out.packets = static_cast<size_t>(size) / kPacketSize;
  if (out.packets == 0) return path + ": no whole transport packet";
  out.bytes.resize(out.packets * kPacketSize);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(out.bytes.data()),
               static_cast<std::streamsize>(out.bytes.size()))) {
    return path + ": read failed: " + std::strerror(errno);
  }
  for (size_t i = 0; i < out.packets; ++i) {
    if (out.bytes[i * kPacketSize] != kSyncByte) {
      return path + ": no sync byte at offset " + std::to_string(i * kPacketSize);
    }
  }
  find_pid_ends(out);
  if (bitrate_bps > 0) {
    time_by_bitrate(bitrate_bps, out);
  } else if (!time_by_pcr(out)) {
    return path + ": no PCRs to pace by; set bitrate";
  }
  if (out.pass_27mhz <= 0) return path + ": a pass of zero duration";
  return {};
}

}  // namespace ksim
