// The driver's section filter on a real demux: loads the driver library,
// tunes, sets a section filter for the program association table (table 0 on
// PID 0), collects what the callback receives, removes the filter and stops
// the receiver. Prints one line:
//   calls=N whole=N bad=N programs=NUMBER:PMT_PID,...
// A call is whole when it holds exactly one association table section, its
// length field matching the call's size and its CRC right (the program's own
// table parser judges); why the first call that is not fails follows on a
// line of its own.
//   vm_section_probe LIBRARY FREQUENCY_KHZ SECONDS
// Exit code 0 when the receiver started, tuned and took the filter; 1
// otherwise, with the failed entry point.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver_api.h"
#include "psi/psi_tables.h"

namespace {

constexpr int32_t kFilterBytes = 12;
constexpr int32_t kSymbolRate = 27500000;  // symbols per second
// The universal LNB's oscillators and band switch, in kHz.
constexpr int32_t kLnbLow = 9750000;
constexpr int32_t kLnbHigh = 10600000;
constexpr int32_t kLnbSwitch = 11700000;

std::mutex calls_mutex;
std::vector<std::vector<uint8_t>> calls;

void TESMIRA_DRIVER_CALL on_section(uint8_t* data, int32_t count) {
  std::lock_guard lock(calls_mutex);
  calls.emplace_back(data, data + (count > 0 ? count : 0));
}

template <typename Fn>
Fn entry(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

int fail(const std::string& why) {
  std::fprintf(stderr, "vm_section_probe: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: vm_section_probe LIBRARY FREQUENCY_KHZ SECONDS");
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail(dlerror());
  const auto check = entry<CheckForDVB_fn>(library, "CheckForDVB");
  const auto start = entry<StartDVB_fn>(library, "StartDVB");
  const auto stop = entry<StopDVB_fn>(library, "StopDVB");
  const auto set_channel = entry<SetChannel_fn>(library, "SetChannel");
  const auto set_bit_filter = entry<SetBitFilter_fn>(library, "SetBitFilter");
  const auto del_filter = entry<DelFilter_fn>(library, "DelFilter");
  if (!check || !start || !stop || !set_channel || !set_bit_filter || !del_filter) {
    return fail("an entry point is missing");
  }
  if (check() == 0) return fail("CheckForDVB failed");
  if (start() == 0) return fail("StartDVB failed");
  if (set_channel(std::atoi(argv[2]), kSymbolRate, 0, 0, kLnbLow, kLnbHigh, kLnbSwitch) == 0) {
    stop();
    return fail("SetChannel failed");
  }
  uint8_t data[kFilterBytes] = {tesmira::kPatTableId};
  uint8_t mask[kFilterBytes] = {0xFF};  // the table id alone
  int32_t filter = -1;
  if (set_bit_filter(tesmira::kPatPid, data, mask, kFilterBytes, on_section, &filter) == 0) {
    stop();
    return fail("SetBitFilter failed");
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[3])));
  const int32_t deleted = del_filter(filter);
  const int32_t stopped = stop();

  std::lock_guard lock(calls_mutex);
  size_t whole = 0;
  std::string first_bad;
  std::string programs;
  for (const std::vector<uint8_t>& s : calls) {
    tesmira::PatSection pat;
    const tesmira::SectionFault fault = tesmira::parse_pat(s, pat);
    if (fault != tesmira::SectionFault::none) {
      if (first_bad.empty()) {
        first_bad = std::string(tesmira::section_fault_text(fault)) + " in a call of " +
                    std::to_string(s.size()) + " bytes";
      }
      continue;
    }
    if (++whole > 1) continue;
    for (int32_t i = 0; i < pat.program_count; ++i) {
      char item[32];
      std::snprintf(item, sizeof item, "%s0x%X:0x%X", programs.empty() ? "" : ",",
                    pat.programs[i].program_number, pat.programs[i].pid);
      programs += item;
    }
  }
  std::printf("calls=%zu whole=%zu bad=%zu programs=%s\n", calls.size(), whole,
              calls.size() - whole, programs.empty() ? "none" : programs.c_str());
  if (!first_bad.empty()) std::printf("first bad call: %s\n", first_bad.c_str());
  if (deleted == 0) std::printf("DelFilter failed\n");
  if (stopped == 0) std::printf("StopDVB failed\n");
  return 0;
}
