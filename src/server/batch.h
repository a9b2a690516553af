// One paced batch of the send loop: wait, take the input buffer, send it,
// and run the rate watchdog.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "intake/counters.h"
#include "intake/in_buffer.h"
#include "platform/socket.h"
#include "server/drop_report.h"
#include "server/net_settings.h"

namespace tesmira {

// What a batch needs from the outside world; the server passes the real
// socket, sleep and tuner, tests pass fakes.
class BatchPort {
 public:
  virtual ~BatchPort() = default;
  // Bytes sent, or -1 with the error in last_error().
  virtual int64_t send(const uint8_t* data, size_t length) = 0;
  virtual int last_error() = 0;
  // What the client has done, seen without reading from it; for `finished`
  // and `gone`, last_error() gives the code a send would meet.
  virtual platform::PeerState peer_state() = 0;
  virtual void sleep_ms(int64_t ms) = 0;
  // Milliseconds on a clock that never jumps.
  virtual int64_t now_ms() = 0;
  // Empty when nothing was done (the tuner is not there to re-initialise);
  // else the line of the driver's signal figures taken before the close.
  virtual std::optional<std::string> reinit_tuner() = 0;
  // After a re-initialisation: the line that says the followed service is
  // still missing from the PAT, and which services it has; "" otherwise.
  virtual std::string service_still_missing() { return {}; }
};

// The watchdog's program-wide state: it starts disarmed and is never reset.
struct WatchdogState {
  bool batch_completed = false;  // a batch went out without a drop
  int32_t reinit_count = 0;      // re-initialisations so far
  // The program's count, when another judge re-initialises too (the
  // viewers'); reinit_count then follows it. Null: reinit_count alone.
  std::atomic<int32_t>* shared_count = nullptr;
};

// The program's count of re-initialisations, for every judge of the stream.
std::atomic<int32_t>& program_reinit_count();

// Counts a re-initialisation that was done and logs it: the lost-stream
// line with the count, then `signal` and `missing` when not empty (the
// driver's figures before the close; the followed service still missing).
// The thread of the judge that re-initialised; no lock.
void say_reinit(WatchdogState& watchdog, const std::string& signal, const std::string& missing);

// The stream the watchdog has seen since it last judged the rate.
struct RateWindow {
  int64_t bytes = 0;
  int64_t nominal_ms = 0;
};

// Adds a batch of `bytes` taken after `nominal_ms` of pacing and says whether
// the stream is to be judged slow now: below `kicker_stream_speed` bytes per
// second. With max_buffering_time of kJudgedAloneFrom_ms and above each batch
// is judged on its own; shorter batches are judged together once they cover
// kRateWindow_ms, and say "not slow" until then.
bool stream_slow(RateWindow& window, int32_t max_buffering_time, int32_t kicker_stream_speed,
                 int32_t bytes, int64_t nominal_ms);

// State of one client connection.
struct ConnectionState {
  bool dropped = false;
  // The drop came from a send that failed, at the send deadline among
  // others: the socket is closed with a reset, so that nothing queued for
  // the client lingers.
  bool reset_on_close = false;
  RateWindow rate;
  // Since when the client has shown its end of stream with nothing sent to
  // it; none while it has not, and none again once a send has moved bytes.
  // The time spent waiting for a re-initialisation of the tuner does not
  // count: the server did not look, and had nothing it could send.
  std::optional<int64_t> quiet_end_since_ms;
  // What the input buffer held when the last re-initialisation returned,
  // gathered while the server waited for it (with a service, up to its
  // tables' waits). It goes out with the next batch, but is no part of that
  // batch's rate.
  int32_t gathered_during_reinit = 0;
};

// Everything a batch works on but the port.
struct BatchContext {
  const NetSettings& settings;
  InBuffer& input;
  uint8_t* send_buffer;
  int32_t send_capacity;
  // bytes_sent grows with each batch sent; the drop counters are reported.
  StreamCounters& counters;
  WatchdogState& watchdog;
  DropReport& drops;
  // The owner of send_buffer's storage, when it came from new[] like the
  // input buffer's: a take of a batch then trades the two storages, when they
  // are of one size, instead of copying the batch. Null: always copied.
  std::unique_ptr<uint8_t[]>* send_owner = nullptr;
  // log_send_info as a reload sets it while the server runs; null: the
  // settings' value.
  const std::atomic<int32_t>* log_send_info = nullptr;
};

// Runs one batch. The client's departure, seen at a quantum (a reset, or an
// end of stream that no data has followed for the send deadline), ends the
// batch there: nothing is sent, and the watchdog does not judge a batch cut
// short. A send that fails drops the client after a batch that ran its time,
// which the watchdog judges. Either way `connection.dropped` is set and
// client_connected cleared; the caller then handles the drop. The batch after
// a re-initialisation is judged on what came in its own time, and not at all
// when what the re-initialisation gathered sent it early or left no room.
// The server thread; takes buffer_mutex for the fill tests and the take.
void run_batch(BatchContext& ctx, ConnectionState& connection, BatchPort& port);

// The end of a connection: logs the end of a run of drops that was open.
// The server thread, after reset_after_drop; takes buffer_mutex.
void report_drops_at_connection_end(BatchContext& ctx);

// The drop: empties the input buffer and clears client_connected together.
void reset_after_drop(InBuffer& input);

}  // namespace tesmira
