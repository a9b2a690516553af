#include "sim/tests/sim_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace simtest {

std::string library_path(const std::string& variant) {
  std::string dir = SIM_LIBRARY_DIR;
  return variant.empty() ? dir + "/libkelvane_sim.so" : dir + "/libkelvane_sim_" + variant + ".so";
}

StderrCapture::StderrCapture() {
  if (dir_.path().empty()) throw std::runtime_error("cannot make a temporary directory");
  std::fflush(stderr);
  const int file =
      open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) throw std::runtime_error("cannot create the file for standard error");
  saved_ = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  close(file);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::ifstream in(dir_.file("stderr"), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

SimLibrary::SimLibrary(const std::optional<std::string>& config, const std::string& variant)
    : path_(library_path(variant)) {
  if (dir_.path().empty()) throw std::runtime_error("cannot make a temporary directory");
  for (int i = 0; i < kSinks; ++i) sink(i).reset();
  if (config) {
    dir_.write("sim.conf", std::regex_replace(*config, std::regex("@DIR@"), dir_.path()));
    setenv("KELVANE_SIM_CONFIG", dir_.file("sim.conf").c_str(), 1);
  } else {
    unsetenv("KELVANE_SIM_CONFIG");
  }
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
#define SIMTEST_LOOKUP(name, required, arguments) \
  api_.name = reinterpret_cast<name##_fn>(dlsym(handle_, #name));
  TESMIRA_DRIVER_ENTRY_POINTS(SIMTEST_LOOKUP)
#undef SIMTEST_LOOKUP
}

SimLibrary::~SimLibrary() {
  if (handle_ == nullptr) return;
  if (api_.StopDVB != nullptr) api_.StopDVB();
  EXPECT_TRUE(unload()) << path_ << " stayed loaded";
}

void* SimLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

bool SimLibrary::unload() {
  dlclose(handle_);
  handle_ = nullptr;
  void* again = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (again != nullptr) dlclose(again);
  return again == nullptr;
}

std::vector<std::string> SimLibrary::trace() const {
  std::ifstream in(dir_.file("trace"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Sink::reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  deliveries_.clear();
  hook = nullptr;
}

void Sink::add(const uint8_t* data, int32_t count) {
  if (hook) hook(data, count);
  std::lock_guard<std::mutex> hold(mutex_);
  deliveries_.push_back({std::vector<uint8_t>(data, data + count), std::this_thread::get_id(),
                         std::chrono::steady_clock::now()});
  // Under the lock: a thread that nothing joins (a late delivery's) touches
  // the sink only while it holds it, so a later look orders its last access.
  changed_.notify_all();
}

bool Sink::wait_until(const std::function<bool(const std::vector<Delivery>&)>& done) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, kWait, [&] { return done(deliveries_); });
}

bool Sink::wait_count(size_t n) {
  return wait_until([n](const auto& d) { return d.size() >= n; });
}

std::vector<Delivery> Sink::deliveries() {
  std::lock_guard<std::mutex> hold(mutex_);
  return deliveries_;
}

size_t Sink::count() {
  std::lock_guard<std::mutex> hold(mutex_);
  return deliveries_.size();
}

namespace {
Sink g_sinks[kSinks];
template <int N>
void sink_callback(uint8_t* data, int32_t count) {
  g_sinks[N].add(data, count);
}
const DataCallback g_callbacks[kSinks] = {sink_callback<0>, sink_callback<1>, sink_callback<2>,
                                          sink_callback<3>, sink_callback<4>, sink_callback<5>,
                                          sink_callback<6>, sink_callback<7>};
}  // namespace

Sink& sink(int n) { return g_sinks[n]; }
DataCallback callback(int n) { return g_callbacks[n]; }

int32_t tune_default(const Api& api) {
  return api.SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000);
}

int32_t start_and_tune(const Api& api) { return api.StartDVB() && tune_default(api); }

std::vector<std::vector<uint8_t>> packets_of(const std::vector<Delivery>& deliveries) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& d : deliveries) {
    for (size_t at = 0; at + kPacket <= d.bytes.size(); at += kPacket) {
      out.emplace_back(d.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       d.bytes.begin() + static_cast<std::ptrdiff_t>(at + kPacket));
    }
  }
  return out;
}

std::vector<uint8_t> counter_packet(int pid, uint64_t k) {
  const bool unit_start = k % 16 == 0;
  std::vector<uint8_t> p(kPacket);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((unit_start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid & 0xFF);
  p[3] = static_cast<uint8_t>(0x10 | (k & 0x0F));
  size_t d = 4;
  if (unit_start) p[d++] = 0;
  for (size_t i = 0; i < 8; ++i) p[d + i] = static_cast<uint8_t>(k >> (56 - 8 * i));
  for (size_t j = d + 8; j < kPacket; ++j) p[j] = static_cast<uint8_t>(k + j);
  return p;
}

::testing::AssertionResult is_counter_packet(const uint8_t* p, int pid, uint64_t k) {
  const auto want = counter_packet(pid, k);
  for (size_t j = 0; j < want.size(); ++j) {
    if (p[j] != want[j]) {
      return ::testing::AssertionFailure() << "counter packet " << k << " differs at byte " << j;
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint8_t> ts_packet(int pid, int cc, bool unit_start,
                               const std::vector<uint8_t>& payload, bool payload_present) {
  std::vector<uint8_t> p(kPacket, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((unit_start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid & 0xFF);
  p[3] = static_cast<uint8_t>((payload_present ? 0x10 : 0x20) | (cc & 0x0F));
  if (!payload_present) p[4] = 183;
  const size_t size = std::min<size_t>(payload.size(), kPacket - 4);
  for (size_t i = 0; i < size; ++i) p[4 + i] = payload[i];
  return p;
}

}  // namespace simtest
