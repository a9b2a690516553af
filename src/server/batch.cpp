#include "server/batch.h"

#include <cstring>
#include <string>
#include <utility>

#include "log/log.h"
#include "platform/mutex.h"
#include "platform/socket.h"
#include "timing.h"

namespace tesmira {

namespace {

// The fill under buffer_mutex, as the early-send test sees it.
int32_t locked_fill(InBuffer& input) {
  platform::MutexGuard guard(input.buffer_mutex);
  return input.fill.load(std::memory_order_relaxed);
}

// The drop counters, read under buffer_mutex so that the three agree.
DropCounts locked_drop_counts(BatchContext& ctx) {
  platform::MutexGuard guard(ctx.input.buffer_mutex);
  return drop_counts(ctx.counters);
}

// Takes the whole input buffer into send_buffer, by trading the storages or
// by copying, and empties it; returns the number of bytes taken, and the
// drop counters as they stand at the take in `drops`.
int32_t take_batch(BatchContext& ctx, DropCounts& drops) {
  platform::MutexGuard guard(ctx.input.buffer_mutex);
  drops = drop_counts(ctx.counters);
  int32_t size = ctx.input.fill.load(std::memory_order_relaxed);
  // Both buffers come from inbuffer_size and fill stays below it, so this
  // only guards the copy against a mismatch.
  if (size > ctx.send_capacity) size = ctx.send_capacity;
  if (size < 0) size = 0;
  if (size > 0 && ctx.send_owner != nullptr && ctx.send_capacity == ctx.input.buffer_capacity) {
    // The batch becomes the send buffer as it lies; the deliveries go on into
    // the storage the last batch was sent from. No byte is copied, and the
    // intake waits for this lock only as long as the exchange takes.
    ctx.input.in_buffer.swap(*ctx.send_owner);
    ctx.send_buffer = ctx.send_owner->get();
  } else if (size > 0) {
    std::memcpy(ctx.send_buffer, ctx.input.in_buffer.get(), static_cast<size_t>(size));
  }
  ctx.input.fill.store(0, std::memory_order_relaxed);
  return size;
}

// Whether the client has departed, by one look at it: reset, or an end of
// stream that no data has followed for `deadline_ms` (a client that only shut
// down its sending side goes on receiving while there is stream to send; one
// that closed altogether is found by the reset the next send provokes). The
// send error to log goes to `error`.
bool client_departed(ConnectionState& connection, BatchPort& port, int64_t deadline_ms,
                     int& error) {
  const platform::PeerState peer = port.peer_state();
  if (peer == platform::PeerState::open) return false;
  error = port.last_error();
  if (peer == platform::PeerState::gone) return true;
  const int64_t now = port.now_ms();
  if (!connection.quiet_end_since_ms) connection.quiet_end_since_ms = now;
  return now - *connection.quiet_end_since_ms >= deadline_ms;
}

// Re-initialises the tuner, which may take seconds (a service's start waits
// for its tables), while the client stays connected: what the drops, the
// departure clock and the next batch's rate then see is the wait's, not the
// client's nor the stream's. Nothing when nothing was done; else the
// driver's signal figures read before the close (BatchPort::reinit_tuner).
std::optional<std::string> reinit_tuner(BatchContext& ctx, ConnectionState& connection,
                                        BatchPort& port) {
  const DropCounts began = locked_drop_counts(ctx);
  const int32_t fill_before = locked_fill(ctx.input);
  const int64_t began_ms = port.now_ms();
  std::optional<std::string> done = port.reinit_tuner();
  const int64_t now_ms = port.now_ms();
  ctx.drops.at_reinit(began, locked_drop_counts(ctx), now_ms);
  if (connection.quiet_end_since_ms) *connection.quiet_end_since_ms += now_ms - began_ms;
  const int32_t gathered = locked_fill(ctx.input) - fill_before;
  connection.gathered_during_reinit = gathered > 0 ? gathered : 0;
  return done;
}

}  // namespace

bool stream_slow(RateWindow& window, int32_t max_buffering_time, int32_t kicker_stream_speed,
                 int32_t bytes, int64_t nominal_ms) {
  if (max_buffering_time >= timing::kJudgedAloneFrom_ms) {
    return rate_over(bytes, nominal_ms) < kicker_stream_speed;
  }
  window.bytes += bytes;
  window.nominal_ms += nominal_ms;
  if (window.nominal_ms < timing::kRateWindow_ms) return false;
  const bool slow = rate_over(window.bytes, window.nominal_ms) < kicker_stream_speed;
  window = RateWindow{};
  return slow;
}

void run_batch(BatchContext& ctx, ConnectionState& connection, BatchPort& port) {
  const NetSettings& s = ctx.settings;
  const bool send_info =
      (ctx.log_send_info != nullptr ? ctx.log_send_info->load() : s.log_send_info) != 0;
  const int64_t quantum = quantum_ms(s.max_buffering_time);
  const int64_t deadline = send_deadline_ms(s.max_buffering_time);
  int64_t quanta = 0;
  int64_t remaining = batch_time_ms(s.max_buffering_time);
  // The drops so far came while the last batch was being sent.
  const DropCounts wait_began = locked_drop_counts(ctx);
  // The client has departed: the batch ends without a send, with the error a
  // send would meet.
  bool departed = false;
  int departure_error = 0;
  // The fill reached max_buffer_size before the batch's time was up.
  bool sent_early = false;
  // Bytes at the start of the batch that the last re-initialisation's wait gathered.
  const int32_t carried = std::exchange(connection.gathered_during_reinit, 0);

  while (remaining > 0) {
    ++quanta;
    port.sleep_ms(quantum);
    // Nothing is ever read from the client, so whether it is still there is
    // looked at once a quantum, also when there is nothing to send.
    if (client_departed(connection, port, deadline, departure_error)) {
      departed = true;
      break;
    }
    const int32_t fill = locked_fill(ctx.input);
    if (fill >= s.max_buffer_size) {
      if (send_info) {
        log_print("Buffer is full! We cannot wait %d ms to send!", static_cast<int>(remaining));
      }
      sent_early = true;
      break;
    }
    remaining -= quantum;
    if (remaining <= 0) break;
  }

  DropCounts at_take;
  const int32_t taken = take_batch(ctx, at_take);
  const std::string drops =
      ctx.drops.at_batch(wait_began, at_take, taken > 0, ctx.input.buffer_capacity, port.now_ms());
  if (!drops.empty()) log_warning("%s", drops.c_str());
  // A batch cut short by a departure has seen only part of its time: its
  // rate says nothing about the stream. Nor does the rate of what came in
  // its own time after a re-initialisation, when the bytes gathered during
  // that sent the batch early or left no room for the batch's own; otherwise
  // those bytes came before the batch's time and are left out of its rate.
  const bool own_dropped = at_take.deliveries != wait_began.deliveries;
  const bool judged = !departed && !(carried > 0 && (sent_early || own_dropped));
  const int32_t own = taken > carried ? taken - carried : 0;
  const bool slow =
      judged && stream_slow(connection.rate, s.max_buffering_time, s.kicker_stream_speed, own,
                            nominal_batch_ms(quanta, quantum));
  if (send_info) log_print("Sending %d bytes to client...", taken);

  int64_t sent = 0;
  bool failed = departed;
  int error = departure_error;
  while (!failed && sent < taken) {
    const int64_t n = port.send(ctx.send_buffer + sent, static_cast<size_t>(int64_t{taken} - sent));
    if (n < 0) {
      failed = true;
      error = port.last_error();
      connection.reset_on_close = true;
    } else {
      sent += n;
    }
  }
  if (failed) {
    // A viewer that closes or resets ends its viewing the normal way; any
    // other failure (a client that stopped reading, a broken network) is a fault.
    if (platform::send_error_is_peer_gone(error)) {
      log_print("Error on sending data to client (%d). Client connection dropped.", error);
    } else {
      log_warning("Error on sending data to client (%d). Client connection dropped.", error);
    }
    ctx.input.client_connected.store(0);
    connection.dropped = true;
  }
  // Data has followed the client's end of stream: a client that closed
  // altogether answers it with a reset, one that only stopped sending reads it.
  if (sent > 0) connection.quiet_end_since_ms.reset();

  // A re-initialisation skipped after the final close is no lost stream.
  if (slow && ctx.watchdog.batch_completed) {
    if (const std::optional<std::string> signal = reinit_tuner(ctx, connection, port)) {
      say_reinit(ctx.watchdog, *signal, port.service_still_missing());
    }
  }
  if (connection.dropped) return;
  ctx.counters.bytes_sent.fetch_add(static_cast<uint64_t>(sent));
  ctx.watchdog.batch_completed = true;
}

std::atomic<int32_t>& program_reinit_count() {
  static std::atomic<int32_t> count{0};
  return count;
}

void say_reinit(WatchdogState& watchdog, const std::string& signal, const std::string& missing) {
  // Wraps instead of overflowing; no process lives that long anyway.
  if (watchdog.shared_count != nullptr) {
    watchdog.reinit_count =
        static_cast<int32_t>(static_cast<uint32_t>(watchdog.shared_count->fetch_add(1)) + 1U);
  } else {
    watchdog.reinit_count = static_cast<int32_t>(static_cast<uint32_t>(watchdog.reinit_count) + 1U);
  }
  log_warning("Datastream lost. Reinit tuner count = %d", watchdog.reinit_count);
  // What the receiver saw then: no lock, or a stream that stopped.
  if (!signal.empty()) log_warning("%s", signal.c_str());
  // A service the PAT lacks makes the stream carry only tables: the
  // re-initialisation cannot mend that, so each one says it again.
  if (!missing.empty()) log_warning("%s", missing.c_str());
}

void report_drops_at_connection_end(BatchContext& ctx) {
  const std::string line =
      ctx.drops.at_connection_end(locked_drop_counts(ctx), ctx.input.buffer_capacity);
  if (!line.empty()) log_warning("%s", line.c_str());
}

void reset_after_drop(InBuffer& input) {
  platform::MutexGuard guard(input.buffer_mutex);
  input.fill.store(0, std::memory_order_relaxed);
  input.client_connected.store(0);
}

}  // namespace tesmira
