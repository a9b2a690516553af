#include "sim/src/delivery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/src/inject.h"
#include "sim/src/sim.h"
#include "sim/src/source.h"

namespace ksim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The stream never runs more than this far behind the wall clock: a slow machine slows
// the stream down rather than making it skip.
constexpr nanoseconds kMaxLag = std::chrono::seconds(1);
// Bounds of the wait between two rounds.
constexpr nanoseconds kMinWait = std::chrono::milliseconds(1);
constexpr nanoseconds kMaxWait = std::chrono::milliseconds(10);
// At most this many source packets per round, so that stopping stays prompt.
constexpr int kMaxPacketsPerRound = 20000;
// How often an unpaced stream that has spent its credit looks for more.
constexpr nanoseconds kCreditWait = std::chrono::microseconds(100);

thread_local bool t_in_lane = false;

class Lane {
 public:
  Lane(Sim& sim, int lane, int lanes)
      : sim_(sim),
        config_(sim.config()),
        lane_(lane),
        lanes_(lanes),
        block_bytes_(static_cast<size_t>(config_.block_packets) * kPacketSize),
        flush_ns_(int64_t{config_.flush_ms} * 1000000),
        injector_(config_) {}

  void run();

 private:
  void restart(int transponder);
  // Produces the packets due; false when a stall began.
  bool produce();
  void dispatch(const uint8_t* packet, int64_t t_ns);
  // With `flush`, all of a cut stream goes out, its short rest too.
  void deliver_block(Filter& f, bool flush);
  // Returns whether the callback ran.
  bool deliver(Filter& f, uint8_t* data, int32_t count);
  // One line of the statistics file about the current lock so far.
  void write_stats(const char* event);

  Sim& sim_;
  const Config& config_;
  int lane_;
  int lanes_;
  size_t block_bytes_;  // a full block of packets
  int64_t flush_ns_;    // flush_ms; 0: never
  Injector injector_;
  std::unique_ptr<Source> source_;
  std::vector<std::shared_ptr<Filter>> filters_;
  uint64_t filters_version_ = 0;
  int64_t clock_ns_ = 0;  // stream time reached
  bool stall_began_ = false;
  bool holding_ = false;
  uint64_t delivered_packets_ = 0;  // whole packets handed to transport callbacks this lock
  // The injection count of the lock's first packet that went to a transport
  // filter; 0 until one has (a filter may be installed after the lock began).
  uint64_t first_counted_ = 0;
};

void Lane::run() {
  Sim::LockView view;
  view.generation = ~uint64_t{0};
  uint64_t seen = view.generation;
  Clock::time_point last = Clock::now();
  nanoseconds wait{0};
  while (sim_.wait(wait, view)) {
    sim_.filters().snapshot(lane_, lanes_, filters_version_, filters_);
    if (view.generation != seen) {
      seen = view.generation;
      restart(view.transponder);
    }
    const Clock::time_point now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<nanoseconds>(now - last).count();
    last = now;
    wait = kMaxWait;
    if (!source_ || sim_.stalled(now)) continue;
    if (sim_.held()) {
      if (!holding_) write_stats("hold");
      holding_ = true;
      continue;
    }
    holding_ = false;
    source_->look_for_extra();
    clock_ns_ += elapsed;
    clock_ns_ = std::min(clock_ns_, source_->next_due_ns() + kMaxLag.count());
    if (!produce()) {
      wait = nanoseconds{0};
      continue;
    }
    // An unpaced stream only looks for a change of lock or filters between
    // rounds, or for more credit once it has spent what it had.
    if (source_->unpaced()) {
      wait = sim_.credit_left() ? nanoseconds{0} : kCreditWait;
      continue;
    }
    wait = std::clamp(nanoseconds{source_->next_due_ns() - clock_ns_}, kMinWait, kMaxWait);
  }
  if (source_) write_stats("lock_end");
}

void Lane::write_stats(const char* event) {
  if (!sim_.stats().enabled()) return;
  std::string line = format("%s lane %d: produced %llu first %llu delivered %llu", event, lane_,
                            static_cast<unsigned long long>(injector_.counted()),
                            static_cast<unsigned long long>(first_counted_),
                            static_cast<unsigned long long>(delivered_packets_));
  for (int i = 0; i < kFaultCount; ++i) {
    line += format(" %s %llu", std::string(kFaultNames[static_cast<size_t>(i)]).c_str(),
                   static_cast<unsigned long long>(injector_.applied()[static_cast<size_t>(i)]));
  }
  sim_.stats().line(line);
}

void Lane::restart(int transponder) {
  if (source_) write_stats("lock_end");
  delivered_packets_ = 0;
  first_counted_ = 0;
  source_.reset();
  if (transponder >= 0) {
    source_ = std::make_unique<Source>(config_.sky[static_cast<size_t>(transponder)]);
  }
  injector_.reset();
  clock_ns_ = 0;
  for (auto& f : filters_) {
    f->pending.clear();
    f->sections.reset();
  }
}

bool Lane::produce() {
  uint8_t packets[2][kPacketSize];
  const bool unpaced = source_->unpaced();
  for (int n = 0; n < kMaxPacketsPerRound && source_->next_due_ns() <= clock_ns_; ++n) {
    if (unpaced && !sim_.credit_left()) break;
    const int64_t t = source_->next_due_ns();
    source_->next(packets[0]);
    const int count = injector_.apply(packets);
    for (int i = 0; i < count; ++i) dispatch(packets[i], t);
    if (stall_began_) {
      stall_began_ = false;
      return false;
    }
  }
  return true;
}

void Lane::dispatch(const uint8_t* packet, int64_t t_ns) {
  const int pid = packet_pid(packet);
  for (const auto& fp : filters_) {
    Filter& f = *fp;
    // An incomplete block goes out once its oldest packet is flush_ms old.
    if (flush_ns_ > 0 && !f.pending.empty() && t_ns - f.pending_since_ns >= flush_ns_) {
      deliver_block(f, true);
    }
    if (f.pid != pid && f.pid != kAllPids) continue;
    if (f.section) {
      f.sections.feed(packet, [&](std::vector<uint8_t>& s) {
        if (section_matches(s, f.data.data(), f.mask.data(), f.length)) {
          deliver(f, s.data(), static_cast<int32_t>(s.size()));
        }
      });
      continue;
    }
    if (first_counted_ == 0) first_counted_ = injector_.counted();
    if (f.pending.empty()) {
      f.pending.reserve(block_bytes_ + kPacketSize);
      f.pending_since_ns = t_ns;
    }
    f.pending.insert(f.pending.end(), packet, packet + kPacketSize);
    if (f.pending.size() >= block_bytes_) {
      deliver_block(f, false);
      // What a cut left waits from now on.
      if (!f.pending.empty()) f.pending_since_ns = t_ns;
    }
  }
}

void Lane::deliver_block(Filter& f, bool flush) {
  if (config_.cut_bytes > 0) {
    // The filter's bytes as one stream, cut every cut_bytes; the rest waits
    // for the next block, or goes out whole at a flush.
    const auto cut = static_cast<size_t>(config_.cut_bytes);
    size_t at = 0;
    while (f.pending.size() - at >= cut || (flush && at < f.pending.size())) {
      const size_t size = std::min(cut, f.pending.size() - at);
      if (deliver(f, f.pending.data() + at, static_cast<int32_t>(size))) {
        delivered_packets_ += size / kPacketSize;
        if (source_->unpaced()) sim_.spend_credit(static_cast<int64_t>(size));
      }
      at += size;
    }
    f.pending.erase(f.pending.begin(), f.pending.begin() + static_cast<std::ptrdiff_t>(at));
    return;
  }
  if (config_.fragment) {
    // The trailing fragment repeats the start of the block's last packet.
    const size_t size = f.pending.size();
    const auto fragment = static_cast<size_t>(config_.fragment_bytes);
    f.pending.resize(size + fragment);
    std::memcpy(f.pending.data() + size, f.pending.data() + size - kPacketSize, fragment);
  }
  const size_t packets = f.pending.size() / kPacketSize;
  if (deliver(f, f.pending.data(), static_cast<int32_t>(f.pending.size()))) {
    delivered_packets_ += packets;
    if (source_->unpaced()) sim_.spend_credit(static_cast<int64_t>(f.pending.size()));
  }
  f.pending.clear();
}

bool Lane::deliver(Filter& f, uint8_t* data, int32_t count) {
  if (!sim_.filters().call(f, data, count)) return false;
  if (sim_.count_delivered(count)) stall_began_ = true;
  return true;
}

}  // namespace

bool in_delivery_thread() { return t_in_lane; }

void run_lane(Sim& sim, int lane, int lanes) {
  t_in_lane = true;
  Lane(sim, lane, lanes).run();
}

}  // namespace ksim
