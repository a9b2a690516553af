// The classic client's sink: what the server of listen_port sends comes
// through here. Its gate (client_connected), its bounded storage (the input
// buffer, which the server trades into its send buffer batch by batch) and
// its PAT rewriter live in the input buffer and here.
#pragma once

#include <cstdint>
#include <optional>

#include "intake/pat_rewriter.h"
#include "intake/stream_sinks.h"

namespace tesmira {

struct InBuffer;
struct StreamCounters;

class ClassicSink final : public StreamSink {
 public:
  // `drops` gets the deliveries dropped while a client is served.
  ClassicSink(InBuffer& buffer, StreamCounters& drops) : buffer_(buffer), drops_(drops) {}

  // Stores the whole delivery while a client is connected and it fits;
  // drops it whole otherwise, counted as dropped when a client is connected.
  // The delivery threads; takes buffer_mutex when a client is connected.
  void take(const uint8_t* data, int32_t count) override;

  // "classic", with its one client when one is connected. Any thread.
  SinkFigures sink_figures() const override;

  // From this tuner opening on, the stored copies get a PAT that lists
  // `service` alone, read afresh from the stream; its continuity counter
  // goes on from the last opening's. The service stays the first one asked
  // for. Any thread; takes buffer_mutex.
  void rewrite_pat_for(int32_t service);
  // From now on the stored copies keep the PAT as it came. Any thread; takes
  // buffer_mutex.
  void keep_pat();

  InBuffer& buffer() { return buffer_; }

 private:
  InBuffer& buffer_;
  StreamCounters& drops_;
  std::optional<PatRewriter> rewriter_;  // under buffer_mutex
  bool rewriting_ = false;               // under buffer_mutex
};

// The program's classic sink, on the program's input buffer and counters.
ClassicSink& classic_sink();

}  // namespace tesmira
