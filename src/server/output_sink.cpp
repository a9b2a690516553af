#include "server/output_sink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "intake/pat_rewriter.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "server/programme_index.h"

namespace tesmira {

namespace {

// A network-order address from a host-order one.
uint32_t network_order(uint32_t host) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                            static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
  uint32_t net = 0;
  std::memcpy(&net, bytes, sizeof net);
  return net;
}

// 64 random bits: the system's source, stirred with the clock so that two
// outputs (or two starts) never share them even where the source is weak.
uint64_t random_bits(int32_t salt) {
  std::random_device source;
  uint64_t x = (uint64_t{source()} << 32 | source()) ^
               static_cast<uint64_t>(platform::monotonic_us()) ^ (uint64_t(salt) << 48);
  // splitmix64's finaliser.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The multicast TTL, or the unicast one when the line gives it.
bool ttl_taken(platform::SocketHandle socket, const OutputSettings& s) {
  if (s.multicast) return platform::set_multicast_ttl(socket, s.ttl);
  return !s.ttl_given || platform::set_unicast_ttl(socket, s.ttl);
}

int32_t pid_of(const uint8_t* packet) { return (packet[1] & 0x1F) << 8 | packet[2]; }

}  // namespace

struct OutputSink::Output {
  explicit Output(const OutputSettings& s, uint64_t random)
      : settings(s),
        packer(s.rtp, static_cast<uint32_t>(random), static_cast<uint16_t>(random >> 32)) {
    all = s.pids.empty() && s.service == 0;
    for (int32_t pid : s.pids) wanted.set(static_cast<size_t>(pid));
    if (s.service != 0) {
      index = std::make_unique<ProgrammeIndex>();
      pat = std::make_unique<PatRewriter>(s.service);
      read.set(0);
    }
  }
  OutputSettings settings;
  std::string destination = output_destination(settings);
  uint32_t to = network_order(settings.address);
  platform::SocketHandle socket = platform::kInvalidSocket;
  bool all = true;
  std::bitset<8192> wanted;  // without a service: the pids= filter
  // With a service: its programme read out of the stream (PID 0 and the
  // PMTs, `read` the PIDs the index takes), `wanted` then the programme's
  // PIDs as its PMT names them, and the output's own PAT. Without one, `pat`
  // is that of the `service` setting, if any. The sending thread's.
  std::unique_ptr<ProgrammeIndex> index;
  std::unique_ptr<PatRewriter> pat;
  std::bitset<8192> read;
  std::array<uint8_t, kPacketBytes> pat_packet{};
  std::string missing_said;  // the PIDs last said to be missing from pids
  LineGate missing_lines{kOutputLineGap_ms};
  DatagramPacker packer;
  // The datagrams made and not yet sent, end to end: all full but perhaps
  // the last, and the packets in each. The sending thread's.
  std::vector<uint8_t> batch;
  std::vector<int32_t> batch_packets;
  std::atomic<uint64_t> datagrams{0}, packets{0}, bytes{0}, send_errors{0};
  // The error of the failures since the last send that went out; 0 while
  // sending. The sending thread's.
  int failing = 0;
  uint64_t failed_since_sent = 0;
  // The failures' lines, at most one a second; a recovery is said when its
  // failure was, however soon after.
  LineGate lines{kOutputLineGap_ms};
  bool failure_said = false;
};

OutputSink::OutputSink(const std::vector<OutputSettings>& outputs) : ring_(kOutputRingBytes) {
  delivered_.set();
  for (const OutputSettings& s : outputs) {
    outputs_.push_back(std::make_unique<Output>(s, random_bits(s.number)));
  }
}

OutputSink::~OutputSink() {
  for (const std::unique_ptr<Output>& o : outputs_) {
    if (o->socket != platform::kInvalidSocket) platform::close_socket(o->socket);
  }
}

bool OutputSink::reserve() {
  chunk_.resize(kOutputChunkBytes);
  return lock_.create() && wake_.create() && ring_.reserve();
}

void OutputSink::rewrite_pat_for(int32_t service) {
  for (const std::unique_ptr<Output>& o : outputs_) {
    if (o->settings.service == 0) o->pat = std::make_unique<PatRewriter>(service);
  }
}

void OutputSink::delivered_pids(const PidTable& table) {
  delivered_.reset();
  for (size_t pid = 0; pid < delivered_.size(); ++pid) {
    if (table.pid_enabled[kMaxPid] != 0 || table.pid_enabled[pid] != 0) delivered_.set(pid);
  }
}

void OutputSink::open() {
  for (const std::unique_ptr<Output>& o : outputs_) {
    o->batch.reserve(platform::kMaxDatagramsPerSend * (kRtpHeaderBytes + kDatagramPayloadBytes));
    o->batch_packets.reserve(platform::kMaxDatagramsPerSend);
  }
  for (const std::unique_ptr<Output>& o : outputs_) {
    const OutputSettings& s = o->settings;
    log_print("%s", output_summary(s).c_str());
    const platform::SocketHandle socket = platform::udp_socket();
    const char* step = nullptr;
    if (socket == platform::kInvalidSocket) {
      step = "no UDP socket";
    } else if (!ttl_taken(socket, s)) {
      step = "its ttl is refused";
    } else if (s.iface && !platform::bind_ipv4(socket, network_order(*s.iface), 0)) {
      // Bound to it, a unicast output's datagrams leave from it too.
      step = "its iface is no address of this host";
    } else if (s.iface && s.multicast &&
               !platform::set_multicast_interface(socket, network_order(*s.iface))) {
      step = "its iface is refused";
    } else if (s.tos && !platform::set_type_of_service(socket, *s.tos)) {
      step = "its tos is refused";
    }
    if (step != nullptr) {
      const int error = platform::last_socket_error();
      log_failure("Output %d to %s stays closed: %s (%s).", s.number, o->destination.c_str(), step,
                  platform::socket_error_text(error).c_str());
      if (socket != platform::kInvalidSocket) platform::close_socket(socket);
      continue;
    }
    o->socket = socket;
  }
}

void OutputSink::take(const uint8_t* data, int32_t count) {
  if (data == nullptr || count <= 0) return;
  arrived_.fetch_add(static_cast<uint64_t>(count));
  {
    platform::MutexGuard guard(lock_);
    ring_.append(data, static_cast<size_t>(count));
  }
  wake_.set();
}

void OutputSink::take_datagram(Output& o, int64_t now_us) {
  const int32_t packets = o.packer.pending();
  const std::span<const uint8_t> datagram = o.packer.take(now_us);
  if (datagram.empty() || o.socket == platform::kInvalidSocket) return;
  o.batch.insert(o.batch.end(), datagram.begin(), datagram.end());
  o.batch_packets.push_back(packets);
  // A short datagram can only end a batch.
  if (packets < kPacketsPerDatagram || o.batch_packets.size() == platform::kMaxDatagramsPerSend) {
    flush(o, now_us);
  }
}

void OutputSink::flush(Output& o, int64_t now_us) {
  const size_t count = o.batch_packets.size();
  if (count == 0) return;
  const size_t each = kDatagramPayloadBytes + (o.settings.rtp ? kRtpHeaderBytes : 0);
  const size_t sent = platform::send_datagrams(o.socket, o.to, o.settings.port, o.batch, each);
  const int error = sent < count ? platform::last_socket_error() : 0;
  if (sent > 0) count_sent(o, sent);
  if (sent < count) count_failed(o, count - sent, error, now_us);
  o.batch.clear();
  o.batch_packets.clear();
}

void OutputSink::count_sent(Output& o, size_t datagrams) {
  uint64_t packets = 0;
  for (size_t i = 0; i < datagrams; ++i) packets += static_cast<uint64_t>(o.batch_packets[i]);
  o.datagrams.fetch_add(datagrams, std::memory_order_relaxed);
  o.packets.fetch_add(packets, std::memory_order_relaxed);
  o.bytes.fetch_add(packets * kPacketBytes + (o.settings.rtp ? datagrams * kRtpHeaderBytes : 0),
                    std::memory_order_relaxed);
  if (o.failing == 0) return;
  if (o.failure_said) {
    log_print("Output %d: sending to %s again, after %llu failed sends.", o.settings.number,
              o.destination.c_str(), static_cast<unsigned long long>(o.failed_since_sent));
  }
  o.failing = 0;
  o.failed_since_sent = 0;
  o.failure_said = false;
}

void OutputSink::count_failed(Output& o, size_t datagrams, int error, int64_t now_us) {
  o.send_errors.fetch_add(datagrams, std::memory_order_relaxed);
  o.failed_since_sent += datagrams;
  if (error == o.failing) return;
  o.failing = error;
  if (!o.lines.pass(now_us / 1000)) return;
  o.failure_said = true;
  const int64_t left_out = o.lines.held_back();
  if (left_out > 0) {
    log_warning(
        "Output %d: sending to %s failed: %s; it goes on trying, and counts the failed sends "
        "(%lld such lines left out).",
        o.settings.number, o.destination.c_str(), platform::socket_error_text(error).c_str(),
        static_cast<long long>(left_out));
  } else {
    log_warning(
        "Output %d: sending to %s failed: %s; it goes on trying, and counts the failed "
        "sends.",
        o.settings.number, o.destination.c_str(), platform::socket_error_text(error).c_str());
  }
}

void OutputSink::follow_programme(Output& o, int64_t now_us) {
  const int32_t service = o.settings.service;
  o.wanted = o.index->service_pid_choice(service);
  o.read.reset();
  for (int32_t pid : o.index->wanted_pids()) o.read.set(static_cast<size_t>(pid));
  std::string missing;
  for (int32_t pid : o.index->service_pids(service)) {
    if (!delivered_.test(static_cast<size_t>(pid))) missing += " " + std::to_string(pid);
  }
  if (missing == o.missing_said) return;
  o.missing_said = missing;
  if (missing.empty() || !o.missing_lines.pass(now_us / 1000)) return;
  const int64_t left_out = o.missing_lines.held_back();
  if (left_out > 0) {
    log_warning(
        "Output %d: service %d needs PIDs that pids does not deliver:%s; the output carries "
        "none of them (%lld such lines left out).",
        o.settings.number, service, missing.c_str(), static_cast<long long>(left_out));
  } else {
    log_warning(
        "Output %d: service %d needs PIDs that pids does not deliver:%s; the output carries "
        "none of them.",
        o.settings.number, service, missing.c_str());
  }
}

const uint8_t* OutputSink::service_packet(Output& o, const uint8_t* packet, size_t pid,
                                          int64_t now_us) {
  if (o.read.test(pid) && o.index->take(packet)) follow_programme(o, now_us);
  if (!o.wanted.test(pid)) return nullptr;
  if (pid != 0) return packet;
  // The output's own PAT in place of the original's; none while it has
  // nothing to give.
  return o.pat->rewrite(packet, o.pat_packet.data()) ? o.pat_packet.data() : nullptr;
}

void OutputSink::pack(const uint8_t* data, size_t length, int64_t now_us) {
  for (size_t at = 0; at + kPacketBytes <= length; at += kPacketBytes) {
    const uint8_t* packet = data + at;
    const auto pid = static_cast<size_t>(pid_of(packet));
    for (const std::unique_ptr<Output>& o : outputs_) {
      const uint8_t* sent = packet;
      if (o->index) {
        sent = service_packet(*o, packet, pid, now_us);
        if (sent == nullptr) continue;
      } else if (!o->all && !o->wanted.test(pid)) {
        continue;
      } else if (pid == 0 && o->pat) {
        // The PAT of `service`, as the classic client gets it.
        if (!o->pat->rewrite(packet, o->pat_packet.data())) continue;
        sent = o->pat_packet.data();
      }
      if (o->packer.add(sent, now_us)) take_datagram(*o, now_us);
    }
  }
  // What this stretch of the stream made leaves now, together: nothing
  // waits for a later delivery to fill a batch.
  for (const std::unique_ptr<Output>& o : outputs_) flush(*o, now_us);
}

void OutputSink::turn(int64_t wait_ms) {
  wake_.wait(wait_ms);
  for (;;) {
    StreamRing::Read read;
    uint64_t skipped = 0;
    {
      platform::MutexGuard guard(lock_);
      read = ring_.read(position_, chunk_.data(), chunk_.size());
      if (read.outcome == StreamRing::Outcome::let_go) {
        skipped = read.lag;
        position_ = ring_.live();
      }
    }
    if (read.outcome == StreamRing::Outcome::let_go) {
      if (behind_lines_.pass(platform::monotonic_ms())) {
        log_warning(
            "Outputs: the sending fell %llu bytes behind the stream; it goes on from the "
            "latest packets.",
            static_cast<unsigned long long>(skipped));
      }
      continue;
    }
    if (read.outcome != StreamRing::Outcome::data) break;
    pack(chunk_.data(), read.bytes, platform::monotonic_us());
  }
  // A short datagram leaves once its first packet has waited its limit.
  const int64_t now_us = platform::monotonic_us();
  for (const std::unique_ptr<Output>& o : outputs_) {
    if (o->packer.due_us() <= now_us) take_datagram(*o, now_us);
  }
}

int64_t OutputSink::wait_for_next_ms(int64_t now_us) const {
  int64_t due = std::numeric_limits<int64_t>::max();
  for (const std::unique_ptr<Output>& o : outputs_) due = std::min(due, o->packer.due_us());
  if (due == std::numeric_limits<int64_t>::max()) return kOutputIdleWait_ms;
  const int64_t ms = (due - now_us + 999) / 1000;
  return std::clamp<int64_t>(ms, 0, kOutputIdleWait_ms);
}

void OutputSink::run() {
  platform::set_thread_priority_normal();
  while (!stopping_.load()) turn(wait_for_next_ms(platform::monotonic_us()));
}

void OutputSink::stop() {
  stopping_.store(true);
  wake_.set();
}

SinkFigures OutputSink::sink_figures() const {
  uint64_t open = 0;
  for (const OutputFigures& f : figures()) open += f.open ? 1 : 0;
  return {"outputs", open};
}

std::vector<OutputFigures> OutputSink::figures() const {
  std::vector<OutputFigures> list;
  for (const std::unique_ptr<Output>& o : outputs_) {
    OutputFigures f;
    f.number = o->settings.number;
    f.destination = o->destination;
    f.rtp = o->settings.rtp;
    f.open = o->socket != platform::kInvalidSocket;
    f.counts.datagrams = o->datagrams.load(std::memory_order_relaxed);
    f.counts.packets = o->packets.load(std::memory_order_relaxed);
    f.counts.bytes = o->bytes.load(std::memory_order_relaxed);
    f.counts.send_errors = o->send_errors.load(std::memory_order_relaxed);
    list.push_back(std::move(f));
  }
  return list;
}

}  // namespace tesmira
