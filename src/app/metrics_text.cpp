#include "app/metrics_text.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "app/number_text.h"
#include "app/startup_sequence.h"
#include "server/viewer_server.h"
#include "tuner/channel.h"

namespace tesmira {

namespace {

struct Family {
  const char* name;
  const char* type;  // "counter" or "gauge"
  const char* help;
};

constexpr Family kInfo = {"tesmira_info", "gauge",
                          "The program's version and the channel it tunes; always 1."};
constexpr Family kUp = {
    "tesmira_up", "gauge",
    "1 while the program runs; 0 in the file's last write, as the program ends."};
constexpr Family kStartTime = {"tesmira_start_time_seconds", "gauge",
                               "When the program started, in seconds since the Unix epoch."};
constexpr Family kPayloadFamily = {
    "tesmira_payload_bytes_total", "counter",
    "Payload bytes gathered by the packet checker (the status line's in, not wrapped)."};
constexpr Family kBreaks = {"tesmira_continuity_errors_total", "counter",
                            "Continuity counter breaks on every PID (the status line's d)."};
constexpr Family kSent = {"tesmira_sent_bytes_total", "counter",
                          "Bytes of stream sent to clients (the status line's s)."};
constexpr Family kDroppedDeliveries = {
    "tesmira_input_dropped_deliveries_total", "counter",
    "Deliveries of the driver dropped whole because the input buffer had no room for them."};
constexpr Family kDroppedBytes = {"tesmira_input_dropped_bytes_total", "counter",
                                  "Bytes of the deliveries dropped at a full input buffer."};
constexpr Family kReinits = {"tesmira_tuner_reinits_total", "counter",
                             "Re-initialisations of the tuner by the rate watchdog."};
constexpr Family kConnected = {"tesmira_client_connected", "gauge",
                               "1 while a client is served, else 0 (the status line's c)."};
constexpr Family kFill = {"tesmira_input_buffer_fill_bytes", "gauge",
                          "Bytes waiting in the input buffer (the status line's b)."};
constexpr Family kBufferSize = {"tesmira_input_buffer_size_bytes", "gauge",
                                "Size of the input buffer (inbuffer_size)."};
constexpr Family kLevel = {"tesmira_signal_level_percent", "gauge",
                           "Signal level of this tick's signal report, as the driver gives it."};
constexpr Family kQuality = {
    "tesmira_signal_quality_percent", "gauge",
    "Signal quality of this tick's signal report, as the driver gives it."};
constexpr Family kSnr = {"tesmira_signal_snr_decibels", "gauge",
                         "Signal-to-noise ratio of this tick's signal report."};
constexpr Family kBer = {"tesmira_signal_bit_error_ratio", "gauge",
                         "Bit error rate of this tick's signal report."};
constexpr Family kPidPackets = {
    "tesmira_pid_packets_total", "counter",
    "Packets of the PID taken by the packet checker, null packets and packets without payload "
    "included."};
constexpr Family kPidBreaks = {"tesmira_pid_continuity_errors_total", "counter",
                               "Continuity counter breaks on the PID."};

constexpr Family kViewers = {"tesmira_viewers", "gauge",
                             "Viewers of http_port being streamed to now."};
constexpr Family kViewersMax = {"tesmira_viewers_max", "gauge",
                                "Viewers http_port serves at once at most (http_max_clients)."};
constexpr Family kViewersServed = {"tesmira_viewers_served_total", "counter",
                                   "Viewers of http_port streamed to since the start."};
constexpr Family kViewersLetGo = {
    "tesmira_viewers_let_go_total", "counter",
    "Viewers of http_port let go, by reason (lag: more than http_max_lag behind)."};
constexpr Family kViewersRefused = {
    "tesmira_viewers_refused_total", "counter",
    "Connections to http_port answered with a refusal, by reason (bad_request 400, forbidden "
    "403, not_found 404, method 405, timeout 408; busy, too_many, not_ready, no_memory, no_filters, no_tables 503)."};
constexpr Family kOutputDatagrams = {
    "tesmira_output_datagrams_total", "counter",
    "Datagrams an output (outputN, to its address:port) has sent since the start."};
constexpr Family kOutputPackets = {"tesmira_output_packets_total", "counter",
                                   "Transport packets in the datagrams an output has sent."};
constexpr Family kOutputBytes = {
    "tesmira_output_sent_bytes_total", "counter",
    "UDP payload bytes an output has sent (with the RTP headers), since the start."};
constexpr Family kOutputSendErrors = {
    "tesmira_output_send_errors_total", "counter",
    "Datagrams of an output that the system refused to send (no route, an interface down)."};
constexpr Family kViewersSent = {"tesmira_viewers_sent_bytes_total", "counter",
                                 "Bytes of stream sent to the viewers of http_port, all together."};
constexpr Family kViewerFilters = {
    "tesmira_viewer_filters", "gauge",
    "Driver filters installed for the viewers of http_port now, beside those of pids and "
    "service."};

// Help texts escape backslash and line feed.
std::string help_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A sample value as the format reads it.
std::string value_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return shortest_text(value);
}

class Exposition {
 public:
  void header(const Family& f) {
    text_ += std::string("# HELP ") + f.name + " " + help_text(f.help) + "\n";
    text_ += std::string("# TYPE ") + f.name + " " + f.type + "\n";
  }
  // `labels` is empty or the part between the braces, already escaped.
  void sample(const Family& f, const std::string& value, const std::string& labels = "") {
    text_ += f.name;
    if (!labels.empty()) text_ += "{" + labels + "}";
    text_ += " " + value + "\n";
  }
  void single(const Family& f, const std::string& value) {
    header(f);
    sample(f, value);
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string label(const char* name, std::string_view value) {
  return std::string(name) + "=\"" + prometheus_label_value(value) + "\"";
}

}  // namespace

std::string prometheus_label_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string metrics_text(const StatusSnapshot& s) {
  Exposition out;
  // Without a channel the channel's labels are empty, which the format takes
  // as absent.
  const bool tuned = s.frequency != 0;
  out.header(kInfo);
  out.sample(kInfo, "1",
             label("version", kVersion) + "," +
                 label("frequency", tuned ? integer_text(int64_t{s.frequency}) : "") + "," +
                 label("polarisation", tuned ? polarisation_name(s.polarisation) : "") + "," +
                 label("symbol_rate", tuned ? integer_text(int64_t{s.symbol_rate}) : ""));
  out.single(kUp, s.up ? "1" : "0");
  out.single(kStartTime, seconds_text(s.started_ms));

  out.single(kPayloadFamily, integer_text(s.payload_bytes));
  out.single(kBreaks, integer_text(s.continuity_errors));
  out.single(kSent, integer_text(s.sent_bytes));
  out.single(kDroppedDeliveries, integer_text(s.dropped_deliveries));
  out.single(kDroppedBytes, integer_text(s.dropped_bytes));
  out.single(kReinits, integer_text(s.reinits));

  out.single(kConnected, s.client_connected ? "1" : "0");
  out.single(kFill, integer_text(s.buffer_fill_bytes));
  out.single(kBufferSize, integer_text(s.buffer_size_bytes));

  if (s.signal && s.signal->has_level_quality) {
    out.single(kLevel, integer_text(int64_t{s.signal->level}));
    out.single(kQuality, integer_text(int64_t{s.signal->quality}));
  }
  if (s.signal && s.signal->has_snr_ber) {
    out.single(kSnr, value_text(s.signal->snr_db));
    out.single(kBer, value_text(s.signal->ber));
  }

  if (s.viewers) {
    const ViewerFigures& v = *s.viewers;
    out.single(kViewers, integer_text(v.counts.now));
    out.single(kViewersMax, integer_text(int64_t{v.max_clients}));
    out.single(kViewersServed, integer_text(v.counts.served));
    out.header(kViewersLetGo);
    out.sample(kViewersLetGo, integer_text(v.counts.let_go_lag), label("reason", "lag"));
    out.header(kViewersRefused);
    for (size_t i = 0; i < kRefusalKinds; ++i) {
      out.sample(kViewersRefused, integer_text(v.counts.refused[i]),
                 label("reason", refusal_word(static_cast<Refusal>(i))));
    }
    out.single(kViewersSent, integer_text(v.counts.bytes));
    out.single(kViewerFilters, integer_text(int64_t{v.filters}));
  }

  if (s.outputs) {
    auto each = [&out, &s](const Family& f, uint64_t OutputCounts::*figure) {
      out.header(f);
      for (const OutputFigures& o : *s.outputs) {
        out.sample(f, integer_text(o.counts.*figure),
                   label("output", integer_text(int64_t{o.number})) + "," +
                       label("to", o.destination) + "," + label("protocol", o.rtp ? "rtp" : "udp"));
      }
    };
    each(kOutputDatagrams, &OutputCounts::datagrams);
    each(kOutputPackets, &OutputCounts::packets);
    each(kOutputBytes, &OutputCounts::bytes);
    each(kOutputSendErrors, &OutputCounts::send_errors);
  }

  if (!s.pids.empty()) {
    out.header(kPidPackets);
    for (const PidFigures& p : s.pids) {
      out.sample(kPidPackets, integer_text(p.packets), label("pid", integer_text(int64_t{p.pid})));
    }
    out.header(kPidBreaks);
    for (const PidFigures& p : s.pids) {
      out.sample(kPidBreaks, integer_text(p.continuity_errors),
                 label("pid", integer_text(int64_t{p.pid})));
    }
  }
  return out.take();
}

}  // namespace tesmira
