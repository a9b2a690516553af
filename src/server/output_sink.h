// The network outputs: every output's datagrams made from one copy of the
// stream and sent by one thread, each datagram as soon as its packets have
// come.
#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "intake/stream_sinks.h"
#include "log/line_gate.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/socket.h"
#include "server/datagram_packer.h"
#include "server/judge_thread.h"
#include "server/output_settings.h"
#include "server/outputs.h"
#include "server/stream_ring.h"

namespace tesmira {

class PatRewriter;
class ProgrammeIndex;

// How far the sending thread may fall behind the deliveries, in bytes,
// before it skips ahead to the live point: about 0.4 s at 10 MB/s.
inline constexpr size_t kOutputRingBytes = size_t{4} << 20;

// Bytes the sending thread takes from the shared copy at a time.
inline constexpr size_t kOutputChunkBytes = size_t{174} * 188;

// The longest the sending thread waits when no datagram is due, in ms.
inline constexpr int64_t kOutputIdleWait_ms = 100;

// The least time between two lines of one output (or of the falling behind).
inline constexpr int64_t kOutputLineGap_ms = 1000;

class OutputSink final : public StreamSink, public JudgedConsumer {
 public:
  explicit OutputSink(const std::vector<OutputSettings>& outputs);
  ~OutputSink();
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  // Obtains the shared copy's storage, its lock and the wake-up; false when
  // any cannot be had. Before any other call; one thread.
  bool reserve();

  // From now on the outputs without a service of their own get PID 0
  // rewritten to list `service` alone, as the classic client gets it; each
  // has its PAT of its own, made while sending, so that the shared copy keeps
  // the PAT as it came for the outputs of other programmes. Before the sink
  // is shared; one thread.
  void rewrite_pat_for(int32_t service);

  // The PIDs the tuner delivers (`pids` as the table holds it): an output
  // of a service whose PMT names others says which once they are named.
  // Every PID until then. Before the sink is shared; one thread.
  void delivered_pids(const PidTable& table);

  // Opens and sets up each output's socket, with its start-up line; an
  // output whose socket cannot be set up is said and stays closed. Main
  // thread, before run().
  void open();

  // Hands a delivery to the outputs: its whole packets go into the shared
  // copy, and the sending thread is woken. Never waits for a send. The
  // delivery threads; takes the sink's lock for one copy.
  void take(const uint8_t* data, int32_t count) override;

  // "outputs", with the outputs whose socket is open. Any thread.
  SinkFigures sink_figures() const override;

  // Sends until stop(). The sending thread.
  void run();

  // One turn: waits at most `wait_ms` for a delivery, then packs and sends
  // what has come, and every short datagram that has waited its limit. The
  // sending thread.
  void turn(int64_t wait_ms);

  // Makes run() return after its turn. Any thread.
  void stop();

  // The figures so far, one entry per output in the order of their
  // numbers. Any thread.
  std::vector<OutputFigures> figures() const;

  // What the stream's judge watches: the bytes delivered, and outputs being
  // there at all. Any thread.
  uint64_t arrived() const override { return arrived_.load(); }
  bool served() const override { return true; }

 private:
  struct Output;
  void pack(const uint8_t* data, size_t length, int64_t now_us);
  const uint8_t* service_packet(Output& o, const uint8_t* packet, size_t pid, int64_t now_us);
  void follow_programme(Output& o, int64_t now_us);
  void take_datagram(Output& o, int64_t now_us);
  void flush(Output& o, int64_t now_us);
  void count_sent(Output& o, size_t datagrams);
  void count_failed(Output& o, size_t datagrams, int error, int64_t now_us);
  int64_t wait_for_next_ms(int64_t now_us) const;

  std::vector<std::unique_ptr<Output>> outputs_;
  platform::Mutex lock_;  // guards ring_
  platform::Event wake_;
  StreamRing ring_;
  std::bitset<8192> delivered_;  // set before sharing; every PID by default
  std::vector<uint8_t> chunk_;   // the sending thread's
  uint64_t position_ = 0;        // the sending thread's, in ring_ (from its start)
  LineGate behind_lines_{kOutputLineGap_ms};
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> arrived_{0};
};

}  // namespace tesmira
