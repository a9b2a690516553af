#include "sim/src/late.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "sim/src/ts_file.h"

namespace ksim {

void deliver_late(std::vector<std::shared_ptr<Filter>> run, int64_t for_ms, int64_t every_ms) {
  try {
    std::thread([run = std::move(run), for_ms, every_ms] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(for_ms);
      uint8_t counter = 0;
      while (std::chrono::steady_clock::now() < end) {
        for (const auto& f : run) {
          if (f->section) continue;
          // A payload-only packet of the filter's PID (the null PID for all).
          const int pid = f->pid == kAllPids ? kNullPid : f->pid;
          std::array<uint8_t, kPacketSize> packet{};
          packet.fill(0xFF);
          packet[0] = kSyncByte;
          packet[1] = static_cast<uint8_t>((pid >> 8) & 0x1F);
          packet[2] = static_cast<uint8_t>(pid & 0xFF);
          packet[3] = static_cast<uint8_t>(0x10 | (counter & 0x0F));
          f->callback(packet.data(), static_cast<int32_t>(packet.size()));
        }
        ++counter;
        std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "kelvane_sim: cannot start the late deliveries: %s\n", e.what());
  }
}

}  // namespace ksim
