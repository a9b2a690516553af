// The server's settings and the pacing arithmetic derived from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings/settings.h"

namespace tesmira {

// The settings with their defaults, which the lookups take from here.
struct NetSettings {
  int32_t kicker_stream_speed = 10000;  // bytes/s; a batch below this rate is slow
  int32_t log_send_info = 1;            // nonzero: log the per-batch lines
  int32_t max_buffering_time = 1000;    // ms a batch collects at most
  int32_t max_buffer_size = 1048576;    // bytes; a batch is sent early at this fill
  int32_t listen_port = 801;            // its low 16 bits are the TCP port
  std::string listen_ip;                // empty: the local host's first address
};

// pump_buffer, which the server looks up and echoes once at its start and
// which has no other effect.
inline constexpr int32_t kDefaultPumpBuffer = 500;

// Looks the settings up in the order the log echoes them.
NetSettings read_net_settings(const SettingsStore& store);

// The same without a word: for the stream's other consumers, which follow
// the classic server's settings that it has echoed itself. Any thread; no
// lock.
NetSettings quiet_net_settings(const SettingsStore& store);

// The service whose PAT the stream's consumers get rewritten to list it
// alone, as the classic client gets it: `service`, unless keep_original_pat
// is set; nullopt for the original PAT. Looked up without a word (the tuner
// echoes both). Any thread; no lock.
std::optional<int32_t> rewritten_pat_service(const SettingsStore& store);

// Size of send_buffer, looked up once the bind has succeeded: inbuffer_size,
// as the input buffer's, so that a whole input buffer always fits.
int32_t read_send_buffer_size(const SettingsStore& store);

// The pacing quantum: a tenth of max_buffering_time, at least kMinQuantum_ms.
int64_t quantum_ms(int32_t max_buffering_time);

// How long a batch waits at most: max_buffering_time, but at least one
// quantum, so the send loop always sleeps between two batches.
int64_t batch_time_ms(int32_t max_buffering_time);

// How long a send to the client may move no byte before it fails:
// kMinSendDeadline_ms, or kSendDeadlineBatches batch times when that is longer.
int64_t send_deadline_ms(int32_t max_buffering_time);

// The time a batch of `quanta` quanta of `quantum` ms slept, at least 1 ms,
// held within 64 bits.
int64_t nominal_batch_ms(int64_t quanta, int64_t quantum);

// Bytes per second of `fill` bytes over `quanta` quanta of `quantum` ms:
// the nominal time slept, at least 1 ms, truncated toward zero and held
// within the 32-bit range.
int32_t batch_rate(int32_t fill, int64_t quanta, int64_t quantum);

// Bytes per second of `bytes` over `nominal_ms` (at least 1 ms), truncated
// toward zero and held within the 32-bit range.
int32_t rate_over(int64_t bytes, int64_t nominal_ms);

// The TCP port: the low 16 bits of listen_port.
uint16_t listen_port_bits(int32_t listen_port);

}  // namespace tesmira
