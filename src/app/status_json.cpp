#include "app/status_json.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "app/number_text.h"
#include "app/startup_sequence.h"
#include "server/viewer_server.h"
#include "tuner/channel.h"

namespace tesmira {

namespace {

constexpr const char* kReplacement = "\\ufffd";

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint32_t code = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07U;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0U) != 0x80U) return 0;
    code = code << 6 | (byte(i) & 0x3FU);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

std::string json_number(float value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) return "null";
  return shortest_text(value);
}

std::string json_time(const std::optional<int64_t>& ms) { return ms ? integer_text(*ms) : "null"; }

// Builds the document one member at a time, two blanks per level.
class Document {
 public:
  void open(const char* key, char bracket) {
    member(key);
    text_ += bracket;
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    // An empty object or array stays on its line.
    if (!first_) text_ += '\n' + std::string(2 * static_cast<size_t>(depth_), ' ');
    text_ += bracket;
    first_ = false;
  }
  // A member of an object (or, with a null key, an element of an array)
  // whose value is already JSON.
  void value(const char* key, const std::string& json) {
    member(key);
    text_ += json;
  }
  // An element of the pids array, on one line.
  void inline_object(const std::string& members) {
    member(nullptr);
    text_ += "{" + members + "}";
  }
  std::string take() { return std::move(text_) + "\n"; }

 private:
  void member(const char* key) {
    if (depth_ > 0) {
      if (!first_) text_ += ',';
      text_ += '\n' + std::string(2 * static_cast<size_t>(depth_), ' ');
    }
    first_ = false;
    if (key != nullptr) text_ += json_string(key) + ": ";
  }

  std::string text_;
  int depth_ = 0;
  bool first_ = true;
};

}  // namespace

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else if (c >= 0x80) {
      const size_t length = utf8_sequence(text.substr(i));
      if (length == 0) {
        out += kReplacement;
        ++i;
      } else {
        out += text.substr(i, length);
        i += length;
      }
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string status_json(const StatusSnapshot& s) {
  Document d;
  d.open(nullptr, '{');
  d.value("version", json_string(kVersion));
  d.value("up", s.up ? "true" : "false");
  d.value("written_unix_ms", integer_text(s.taken_ms));
  d.value("started_unix_ms", integer_text(s.started_ms));
  if (s.frequency != 0) {
    d.open("channel", '{');
    d.value("frequency", integer_text(int64_t{s.frequency}));
    d.value("polarisation", json_string(polarisation_name(s.polarisation)));
    d.value("symbol_rate", integer_text(int64_t{s.symbol_rate}));
    d.close('}');
  } else {
    d.value("channel", "null");
  }
  d.value("payload_bytes", integer_text(s.payload_bytes));
  d.value("continuity_errors", integer_text(s.continuity_errors));
  d.value("sent_bytes", integer_text(s.sent_bytes));
  d.open("input_buffer", '{');
  d.value("fill_bytes", integer_text(s.buffer_fill_bytes));
  d.value("size_bytes", integer_text(s.buffer_size_bytes));
  d.value("dropped_deliveries", integer_text(s.dropped_deliveries));
  d.value("dropped_bytes", integer_text(s.dropped_bytes));
  d.close('}');
  d.open("tuner", '{');
  d.value("reinits", integer_text(s.reinits));
  d.value("last_reinit_unix_ms", json_time(s.last_reinit_ms));
  d.close('}');
  d.open("client", '{');
  d.value("connected", s.client_connected ? "true" : "false");
  // The address is not known when the system could not tell it.
  d.value("address",
          s.client_connected && !s.client_address.empty() ? json_string(s.client_address) : "null");
  d.value("since_unix_ms", s.client_connected ? json_time(s.client_since_ms) : "null");
  d.close('}');
  if (s.signal && (s.signal->has_level_quality || s.signal->has_snr_ber)) {
    d.open("signal", '{');
    if (s.signal->has_level_quality) {
      d.value("level_percent", integer_text(int64_t{s.signal->level}));
      d.value("quality_percent", integer_text(int64_t{s.signal->quality}));
    }
    if (s.signal->has_snr_ber) {
      d.value("snr_db", json_number(s.signal->snr_db));
      d.value("bit_error_ratio", json_number(s.signal->ber));
    }
    d.close('}');
  } else {
    d.value("signal", "null");
  }
  if (s.viewers) {
    const ViewerFigures& v = *s.viewers;
    d.open("viewers", '{');
    d.value("now", integer_text(v.counts.now));
    d.value("max", integer_text(int64_t{v.max_clients}));
    d.value("served", integer_text(v.counts.served));
    d.value("let_go_lag", integer_text(v.counts.let_go_lag));
    d.open("refused", '{');
    for (size_t i = 0; i < kRefusalKinds; ++i) {
      d.value(refusal_word(static_cast<Refusal>(i)), integer_text(v.counts.refused[i]));
    }
    d.close('}');
    d.value("sent_bytes", integer_text(v.counts.bytes));
    d.value("filters", integer_text(int64_t{v.filters}));
    d.open("list", '[');
    for (const ViewerEntry& e : v.list) {
      d.inline_object(
          "\"address\": " + json_string(e.address) + ", \"path\": " + json_string(e.path) +
          ", \"pids\": " + (e.pids.empty() ? std::string("null") : json_string(e.pids)) +
          ", \"since_unix_ms\": " + integer_text(e.since_unix_ms) +
          ", \"sent_bytes\": " + integer_text(e.bytes) + ", \"lag_bytes\": " + integer_text(e.lag));
    }
    d.close(']');
    d.close('}');
  }
  if (s.outputs) {
    d.open("outputs", '[');
    for (const OutputFigures& o : *s.outputs) {
      d.inline_object("\"output\": " + integer_text(int64_t{o.number}) +
                      ", \"to\": " + json_string(o.destination) + ", \"protocol\": \"" +
                      (o.rtp ? "rtp" : "udp") + "\", \"open\": " + (o.open ? "true" : "false") +
                      ", \"datagrams\": " + integer_text(o.counts.datagrams) +
                      ", \"packets\": " + integer_text(o.counts.packets) +
                      ", \"sent_bytes\": " + integer_text(o.counts.bytes) +
                      ", \"send_errors\": " + integer_text(o.counts.send_errors));
    }
    d.close(']');
  }
  d.open("pids", '[');
  for (const PidFigures& p : s.pids) {
    d.inline_object("\"pid\": " + integer_text(int64_t{p.pid}) +
                    ", \"packets\": " + integer_text(p.packets) +
                    ", \"continuity_errors\": " + integer_text(p.continuity_errors));
  }
  d.close(']');
  d.close('}');
  return d.take();
}

}  // namespace tesmira
