#include "sim/src/sim.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <system_error>

#include "sim/src/delivery.h"
#include "sim/src/late.h"

namespace ksim {

Sim& Sim::get() {
  static Sim sim;
  return sim;
}

Sim::Sim() : error_(load_config(config_)), filters_(config_.max_filters) {
  if (error_.empty() && !config_.trace.empty()) error_ = trace_.open(config_.trace);
  if (error_.empty() && !config_.stats.empty()) error_ = stats_.open(config_.stats);
  if (!error_.empty()) std::fprintf(stderr, "kelvane_sim: %s\n", error_.c_str());
}

// Unloading the library while it delivers stops the threads first.
Sim::~Sim() { join_lanes(); }

bool Sim::begin_call(Entry e) {
  const auto i = static_cast<size_t>(e);
  const uint64_t call = ++calls_[i];
  struct stat info {};
  const bool hangs_now = config_.hang_when.empty() || ::stat(config_.hang_when.c_str(), &info) == 0;
  if (hangs_now && config_.hang[i].fails(call)) {
    // A call that never returns; the process ends around it. The trace says
    // so first, so that a test can tell when the call is under way.
    if (trace_.enabled()) trace_.line(std::string(kEntryNames[i]) + " hangs");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (config_.delay_ms[i] > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(config_.delay_ms[i]));
  return config_.fail[i].fails(call);
}

int32_t Sim::start() {
  if (in_delivery_thread()) return 0;
  std::lock_guard<std::mutex> control(control_);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (started_) return 0;
    started_ = true;
    stopping_ = false;
    delivered_ = 0;
    stall_state_ = 0;
  }
  const int lanes = config_.delivery_threads;
  try {
    for (int i = 0; i < lanes; ++i) lanes_.emplace_back(run_lane, std::ref(*this), i, lanes);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "kelvane_sim: cannot start a delivery thread: %s\n", e.what());
    join_lanes();
    return 0;
  }
  return 1;
}

int32_t Sim::stop() {
  if (in_delivery_thread()) return 0;
  std::lock_guard<std::mutex> control(control_);
  bool running = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    running = started_;
  }
  join_lanes();
  std::vector<std::shared_ptr<Filter>> run = filters_.take_installed();
  if (running && config_.late_delivery_ms > 0 && !run.empty()) {
    deliver_late(std::move(run), config_.late_delivery_ms, config_.late_delivery_every_ms);
  }
  return 1;
}

void Sim::join_lanes() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!started_) return;
    stopping_ = true;
    end_lock();
  }
  wake_.notify_all();
  for (auto& t : lanes_) t.join();
  lanes_.clear();
  std::lock_guard<std::mutex> hold(mutex_);
  started_ = false;
  stopping_ = false;
}

void Sim::end_lock() {
  if (lock_.transponder < 0) return;
  lock_.transponder = -1;
  ++lock_.generation;
}

template <typename Apply>
int32_t Sim::switch_diseqc(const Apply& apply) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!started_ || !apply(diseqc_)) return 0;
    const int t = lock_.transponder;
    if (t >= 0 && !reachable(config_.sky[static_cast<size_t>(t)], diseqc_)) end_lock();
  }
  wake_.notify_all();
  return 1;
}

int32_t Sim::diseqc(int32_t mode, int32_t data) {
  return switch_diseqc([&](DiseqcState& s) { return apply_diseqc(s, mode, data); });
}

int32_t Sim::diseqc_message(const uint8_t* bytes, int32_t count) {
  return switch_diseqc([&](DiseqcState& s) { return apply_diseqc_message(s, bytes, count); });
}

int32_t Sim::channel(const ChannelCommand& c) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!started_ || !channel_valid(c)) return 0;
    const int t = find_lock(config_, diseqc_, c);
    if (t == lock_.transponder) return 1;
    end_lock();
    if (t >= 0) {
      lock_.transponder = t;
      ++lock_.generation;
    }
  }
  wake_.notify_all();
  return 1;
}

SignalFigures Sim::signal() {
  std::lock_guard<std::mutex> hold(mutex_);
  const int t = lock_.transponder;
  return signal_of(t >= 0 ? &config_.sky[static_cast<size_t>(t)] : nullptr);
}

bool Sim::wait(std::chrono::nanoseconds timeout, LockView& view) {
  std::unique_lock<std::mutex> hold(mutex_);
  auto changed = [&] { return stopping_ || lock_.generation != view.generation; };
  if (!changed() && timeout.count() > 0) wake_.wait_for(hold, timeout, changed);
  if (stopping_) return false;
  view = lock_;
  return true;
}

bool Sim::count_delivered(int64_t bytes) {
  const int64_t total = delivered_ += bytes;
  return config_.stall_ms != 0 && stall_state_.load() == 0 && total >= config_.stall_after_bytes;
}

bool Sim::stalled(std::chrono::steady_clock::time_point now) {
  if (config_.stall_ms == 0 || stall_state_.load() == 2) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  if (stall_state_ == 0) {
    if (delivered_.load() < config_.stall_after_bytes) return false;
    stall_state_ = 1;
    stall_until_ = now + std::chrono::milliseconds(config_.stall_ms);
  }
  if (stall_state_ == 1 && (config_.stall_ms == kStallForever || now < stall_until_)) return true;
  stall_state_ = 2;
  if (config_.stall_repeat) {
    // The next stall once as many bytes again have been handed over.
    delivered_ = 0;
    stall_state_ = 0;
  }
  return false;
}

bool Sim::held() const {
  struct stat info {};
  return !config_.hold_file.empty() && ::stat(config_.hold_file.c_str(), &info) == 0;
}

bool Sim::credit_left() {
  if (config_.credit_file.empty()) return true;
  if (credit_spent_.load() < credit_granted_.load()) return true;
  // A file that is missing or holds no number grants nothing more.
  std::ifstream in(config_.credit_file);
  long long granted = 0;
  if (in >> granted && granted > credit_granted_.load()) credit_granted_.store(granted);
  return credit_spent_.load() < credit_granted_.load();
}

}  // namespace ksim
