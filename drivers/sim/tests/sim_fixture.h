// Loads the simulated receiver with dlopen, as the program does, and collects what its
// callbacks receive.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver_api.h"
#include "harness.h"

namespace simtest {

// A temporary directory, removed with everything in it.
using tesmira::e2e::TempDir;

// Generous: tests run on loaded machines and under sanitizers.
inline constexpr std::chrono::seconds kWait{20};
inline constexpr int kPacket = 188;

// One pointer per entry point, named as it, null for a missing one.
#define SIMTEST_API_MEMBER(name, required, arguments) name##_fn name;
struct Api {
  TESMIRA_DRIVER_ENTRY_POINTS(SIMTEST_API_MEMBER)
};
#undef SIMTEST_API_MEMBER

#define SIMTEST_ENTRY_NAME(name, required, arguments) #name,
inline const char* const kEntryNames[] = {TESMIRA_DRIVER_ENTRY_POINTS(SIMTEST_ENTRY_NAME)};
#undef SIMTEST_ENTRY_NAME

// The library path of a build variant: "", "noopt" or "nosetfilter".
std::string library_path(const std::string& variant);

// Standard error, the library's one way to tell a configuration fault, taken into a
// file while this lives, as a user would read it.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // What has been written so far.
  std::string text() const;

 private:
  TempDir dir_;
  int saved_ = -1;
};

// One load of the library. `config` is written to a file named by KELVANE_SIM_CONFIG;
// without it the variable is unset. The text "@DIR@" in it stands for the temporary
// directory. Unloads on destruction, and checks that the library is then gone.
class SimLibrary {
 public:
  explicit SimLibrary(const std::optional<std::string>& config, const std::string& variant = "");
  ~SimLibrary();
  SimLibrary(const SimLibrary&) = delete;
  SimLibrary& operator=(const SimLibrary&) = delete;

  const Api& api() const { return api_; }
  void* symbol(const char* name) const;
  const TempDir& dir() const { return dir_; }
  // The lines of the call trace (config key trace = @DIR@/trace).
  std::vector<std::string> trace() const;
  // Unloads now; true when the library is no longer mapped.
  bool unload();

 private:
  TempDir dir_;
  std::string path_;
  void* handle_ = nullptr;
  Api api_{};
};

struct Delivery {
  std::vector<uint8_t> bytes;
  std::thread::id thread;
  std::chrono::steady_clock::time_point time;
};

// Receives the deliveries of one callback.
class Sink {
 public:
  void reset();
  void add(const uint8_t* data, int32_t count);
  // Waits until `done` holds for the deliveries so far.
  bool wait_until(const std::function<bool(const std::vector<Delivery>&)>& done);
  bool wait_count(size_t n);
  std::vector<Delivery> deliveries();
  size_t count();
  // Runs inside the callback, outside the sink's lock; set it before installing the filter.
  std::function<void(const uint8_t*, int32_t)> hook;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
};

inline constexpr int kSinks = 8;
Sink& sink(int n);
DataCallback callback(int n);

// Start, then the channel command that locks the default sky.
int32_t start_and_tune(const Api& api);
int32_t tune_default(const Api& api);

// The whole packets of a set of deliveries, in order.
std::vector<std::vector<uint8_t>> packets_of(const std::vector<Delivery>& deliveries);

inline int pid_of(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }
inline int get16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// A sky of one transponder at the default sky's place (tuned by
// start_and_tune), delivering packet by packet, with `transponder_keys` added.
inline std::string one_transponder_sky(const std::string& transponder_keys) {
  return "block_packets = 1\n[transponder]\nfrequency = 11778000\npolarisation = V\n"
         "symbol_rate = 27500000\n" +
         transponder_keys;
}

// The generator's counter packet number k, as its layout is documented.
std::vector<uint8_t> counter_packet(int pid, uint64_t k);
::testing::AssertionResult is_counter_packet(const uint8_t* p, int pid, uint64_t k);

// Builds transport packets for file sources.
std::vector<uint8_t> ts_packet(int pid, int cc, bool unit_start,
                               const std::vector<uint8_t>& payload, bool payload_present = true);

}  // namespace simtest
