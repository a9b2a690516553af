// The installed filters, and the rule that no callback runs once a filter is removed.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver_api.h"
#include "sim/src/sections.h"
#include "sim/src/ts_file.h"

namespace ksim {

// One past the 13-bit PIDs: a filter of every packet.
inline constexpr int kAllPids = kPidCount;
inline constexpr int kMatchBytes = 12;

struct Filter {
  int32_t pid = 0;  // 0..8191, or kAllPids for every packet
  bool section = false;
  DataCallback callback = nullptr;
  std::array<uint8_t, kMatchBytes> data{};
  std::array<uint8_t, kMatchBytes> mask{};
  int length = 0;
  int32_t number = 0;  // set by FilterTable::add

  // State of the delivering thread, touched by it alone.
  std::vector<uint8_t> pending;
  int64_t pending_since_ns = 0;
  SectionAssembler sections;

  // Guarded by the table's lock.
  bool removed = false;
  bool busy = false;
  std::thread::id busy_thread;
};

class FilterTable {
 public:
  explicit FilterTable(int max_filters) : max_(max_filters) {}

  // Installs `f`; returns its number, or 0 when the table is full.
  int32_t add(const std::shared_ptr<Filter>& f);

  // Removes the filter; false for an unknown number. Returns once no callback of it can
  // run any more; called from that filter's own callback, at once.
  bool remove(int32_t number);

  // When the table has changed since `version`, puts the filters that `lane` of `lanes`
  // serves into `out`, updates `version` and returns true.
  bool snapshot(int lane, int lanes, uint64_t& version, std::vector<std::shared_ptr<Filter>>& out);

  // Calls the filter's callback unless it has been removed; returns whether it did.
  bool call(Filter& f, uint8_t* data, int32_t count);

  // The filters installed since the last call, removed ones included.
  std::vector<std::shared_ptr<Filter>> take_installed();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::shared_ptr<Filter>> filters_;
  std::vector<std::shared_ptr<Filter>> installed_;  // since take_installed
  int32_t next_number_ = 1;
  std::atomic<uint64_t> version_{1};
  int max_;
};

// The delivery thread that serves filter `number`.
inline int lane_of(int32_t number, int lanes) { return lanes == 2 && number % 2 == 0 ? 1 : 0; }

}  // namespace ksim
