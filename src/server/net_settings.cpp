#include "server/net_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "intake/in_buffer.h"
#include "log/log.h"
#include "server/bind_report.h"
#include "timing.h"
#include "tuner/service.h"

namespace tesmira {

NetSettings quiet_net_settings(const SettingsStore& store) {
  const LookupRecord quiet(true);
  const LogMute mute;
  return read_net_settings(store);
}

std::optional<int32_t> rewritten_pat_service(const SettingsStore& store) {
  const LookupRecord quiet(true);
  const LogMute mute;
  const std::optional<int32_t> service = read_service_number(conf_string(store, "service", ""));
  if (!service || conf_int(store, "keep_original_pat", 0) != 0) return std::nullopt;
  return service;
}

NetSettings read_net_settings(const SettingsStore& store) {
  // Each member holds its default until its lookup replaces it.
  NetSettings s;
  s.kicker_stream_speed = conf_int(store, "kicker_stream_speed", s.kicker_stream_speed);
  s.log_send_info = conf_int(store, "log_send_info", s.log_send_info);
  s.max_buffering_time = conf_int(store, "max_buffering_time", s.max_buffering_time);
  s.max_buffer_size = conf_int(store, "max_buffer_size", s.max_buffer_size);
  s.listen_port = conf_int(store, "listen_port", s.listen_port);
  const std::string out_of_range = port_range_line(s.listen_port);
  if (!out_of_range.empty()) log_warning("%s", out_of_range.c_str());
  s.listen_ip = conf_string(store, "listen_ip", s.listen_ip.c_str());
  return s;
}

int32_t read_send_buffer_size(const SettingsStore& store) { return read_inbuffer_size(store); }

int64_t quantum_ms(int32_t max_buffering_time) {
  return std::max<int64_t>(max_buffering_time / 10, timing::kMinQuantum_ms);
}

int64_t batch_time_ms(int32_t max_buffering_time) {
  return std::max<int64_t>(max_buffering_time, quantum_ms(max_buffering_time));
}

int64_t send_deadline_ms(int32_t max_buffering_time) {
  return std::max(timing::kMinSendDeadline_ms,
                  timing::kSendDeadlineBatches * batch_time_ms(max_buffering_time));
}

int64_t nominal_batch_ms(int64_t quanta, int64_t quantum) {
  // Products of in-range values cannot overflow 64 bits for any count a
  // batch can reach, but stay defined for any input.
  if (quanta <= 0 || quantum <= 0) return 1;
  return quanta > std::numeric_limits<int64_t>::max() / quantum
             ? std::numeric_limits<int64_t>::max()
             : quanta * quantum;
}

int32_t batch_rate(int32_t fill, int64_t quanta, int64_t quantum) {
  return rate_over(fill, nominal_batch_ms(quanta, quantum));
}

int32_t rate_over(int64_t bytes, int64_t nominal_ms) {
  if (nominal_ms < 1) nominal_ms = 1;
  const double seconds = static_cast<double>(nominal_ms) / 1000.0;
  const double rate = std::trunc(static_cast<double>(bytes) / seconds);
  constexpr auto kMax = static_cast<double>(std::numeric_limits<int32_t>::max());
  constexpr auto kMin = static_cast<double>(std::numeric_limits<int32_t>::min());
  if (rate >= kMax) return std::numeric_limits<int32_t>::max();
  if (rate <= kMin) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rate);
}

uint16_t listen_port_bits(int32_t listen_port) {
  return static_cast<uint16_t>(static_cast<uint32_t>(listen_port) & 0xFFFFU);
}

}  // namespace tesmira
