/*
 * Turns the numbered output lines of the settings into OutputSettings and words the errors,
 * warnings and summaries about them. read_output_settings walks the possible keys in order and
 * hands the text of each one present to parse_output_line. That splits the text into words, takes
 * the first as the destination and the others as fields, and gives back either a complete output
 * or an error text. The first bad line ends the whole reading. The two warning functions work on
 * an output already parsed and compare it with the table of received PIDs.
 */
#include "server/output_settings.h"

#include <algorithm>

#include "log/log.h"
#include "server/stream_path.h"
#include "server/viewer_settings.h"

namespace tesmira {

namespace {

// Shown when a field is not recognised; a field added to parse_output_line has to be added here
// too.
constexpr const char* kFields = "service=, pids=, ttl=, iface=, udp, tos=";

// A number without a sign: decimal digits, or "0x" and hexadecimal digits,
// at most `max`.
std::optional<int32_t> plain_number(std::string_view text, int32_t max) {
  bool too_big = false;
  // Malformed and too large both end as nullopt: too_big is dropped, since the callers' messages
  // state the allowed range anyway.
  const std::optional<int64_t> value = read_whole_number(text, max, too_big);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

// A dotted IPv4 address alone (no prefix), host byte order.
std::optional<uint32_t> dotted_address(std::string_view text) {
  if (text.find('/') != std::string_view::npos) return std::nullopt;
  const std::optional<Ipv4Prefix> prefix = parse_ipv4_prefix(text);
  if (!prefix) return std::nullopt;
  return prefix->address;
}

bool is_multicast(uint32_t address) { return (address >> 28) == 0xE; }

// Where a line goes wrong: "output1: ttl=300 is not allowed: a number from 0
// to 255".
std::string fault(int32_t number, std::string_view field, std::string_view allowed) {
  // The full stop is added here, so callers pass `allowed` without one.
  std::string line = output_key(number) + ": ";
  line += field;
  line += " is not allowed: ";
  line += allowed;
  line += ".";
  return line;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  // Commas are skipped only in front of a word; inside one they stay, so "pids=0,256" remains a
  // single word. For the last word `end` is npos: substr then takes the rest, and the next search
  // finds nothing and ends the loop.
  while ((at = text.find_first_not_of(" \t,", at)) != std::string_view::npos) {
    // Blanks separate the fields; commas only the items of a pids list.
    const size_t end = text.find_first_of(" \t", at);
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::string output_key(int32_t number) { return "output" + std::to_string(number); }

std::string unreceived_pids_warning(const OutputSettings& output, const PidTable& table,
                                    bool service_set) {
  if (service_set || table.pid_enabled[kMaxPid] != 0) return "";
  std::string missing;
  for (int32_t pid : output.pids) {
    // The index needs no check here because parse_output_line has held each PID to kMaxOutputPid.
    // With pids=0,256 and only PID 0 enabled, `missing` becomes " 256".
    if (table.pid_enabled[static_cast<size_t>(pid)] == 0) missing += " " + std::to_string(pid);
  }
  if (missing.empty()) return "";
  return "warning: " + output_key(output.number) +
         " sends PIDs that pids does not receive:" + missing + "; the output carries none of them.";
}

std::string service_pids_warning(const OutputSettings& output, const PidTable& table) {
  // Of the PIDs a service needs, only PID 0 is looked up; the PMT, PCR and stream PIDs are named
  // in the text but not tested.
  if (output.service == 0 || table.pid_enabled[kMaxPid] != 0 || table.pid_enabled[0] != 0) {
    return "";
  }
  return "warning: " + output_key(output.number) + " carries service " +
         std::to_string(output.service) +
         ", which needs PID 0 and the programme's PMT, PCR and stream PIDs in pids (or pids = "
         "8192); the output receives them only from pids.";
}

// Comparing with the generated names keeps the match exact: "output0" and "output01" are not keys.
bool is_output_key(std::string_view key) {
  for (int32_t n = 1; n <= kMaxOutputs; ++n) {
    if (key == output_key(n)) return true;
  }
  return false;
}

std::string dotted_ipv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string output_destination(const OutputSettings& output) {
  return dotted_ipv4(output.address) + ":" + std::to_string(output.port);
}

// Stops at the first fault with `error` set and `output` empty. The output is built in a local and
// moved into the result only after the last check, so a caller never sees a half-filled one.
OutputLine parse_output_line(int32_t number, std::string_view text) {
  OutputLine line;
  const std::vector<std::string_view> words = words_of(text);
  if (words.empty()) {
    line.error = fault(number, "an empty line", "ADDRESS:PORT first, such as 239.1.1.1:5000");
    return line;
  }
  OutputSettings o;
  o.number = number;
  const std::string_view destination = words[0];
  const size_t colon = destination.rfind(':');
  // A missing colon leaves no address, so the return below also guarantees that colon + 1 is a
  // valid position for the port.
  const std::optional<uint32_t> address =
      colon == std::string_view::npos ? std::nullopt : dotted_address(destination.substr(0, colon));
  if (!address) {
    line.error = fault(number, "the address \"" + std::string(destination) + "\"",
                       "ADDRESS:PORT with an IPv4 address, such as 239.1.1.1:5000");
    return line;
  }
  if (*address == 0 || *address == 0xFFFFFFFFU || (*address >> 28) == 0xF) {
    line.error = fault(number, "the address " + dotted_ipv4(*address),
                       "a multicast (224.0.0.0 to 239.255.255.255) or unicast IPv4 address");
    return line;
  }
  const std::optional<int32_t> port = plain_number(destination.substr(colon + 1), 65535);
  // plain_number also takes hexadecimal, which a port may not use: 0x1388 is refused although it
  // equals 5000.
  if (!port || *port == 0 || destination.substr(colon + 1).rfind("0x", 0) == 0) {
    line.error = fault(number, "the port \"" + std::string(destination.substr(colon + 1)) + "\"",
                       "a decimal number from 1 to 65535");
    return line;
  }
  o.address = *address;
  o.port = static_cast<uint16_t>(*port);
  o.multicast = is_multicast(*address);

  std::vector<std::string_view> seen;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const size_t eq = word.find('=');
    // Without '=' eq is npos, and the name is the whole word.
    const std::string_view name = word.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : word.substr(eq + 1);
    const std::string shown(word);
    // Names are compared before they are recognised, so the values play no part: "ttl=1 ttl=2" is
    // refused rather than the later one winning.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      line.error = fault(number, std::string(name) + " given twice", "each field once");
      return line;
    }
    seen.push_back(name);
    // udp is the one field without a value; "udp=1" and a bare "ttl" both fall through to the
    // unknown-field error.
    if (name == "udp" && eq == std::string_view::npos) {
      o.rtp = false;
    } else if (name == "ttl" && eq != std::string_view::npos) {
      const std::optional<int32_t> ttl = plain_number(value, 255);
      if (!ttl) {
        line.error = fault(number, shown, "ttl takes a number from 0 to 255");
        return line;
      }
      o.ttl = *ttl;
      // Remembered apart from the value so that output_summary can show a ttl set for a unicast
      // destination.
      o.ttl_given = true;
    } else if (name == "tos" && eq != std::string_view::npos) {
      const std::optional<int32_t> tos = plain_number(value, 255);
      if (!tos) {
        line.error = fault(number, shown,
                           "tos takes a number from 0 to 255, the DSCP times 4 (tos=184 is EF)");
        return line;
      }
      o.tos = *tos;
    } else if (name == "iface" && eq != std::string_view::npos) {
      const std::optional<uint32_t> iface = dotted_address(value);
      if (!iface || *iface == 0 || is_multicast(*iface) || (*iface >> 28) == 0xF) {
        line.error = fault(number, shown, "iface takes a local IPv4 address of this host");
        return line;
      }
      o.iface = *iface;
    } else if (name == "pids" && eq != std::string_view::npos) {
      const std::string_view rest = value;
      size_t start = 0;
      // The bound includes rest.size() because a trailing comma puts start there: "0,256," yields
      // 0, 256 and an empty item, which is skipped. Repeated PIDs are kept as written.
      while (start <= rest.size()) {
        const size_t comma = rest.find(',', start);
        const std::string_view item = rest.substr(start, comma - start);
        if (!item.empty()) {
          const std::optional<int32_t> pid = plain_number(item, kMaxOutputPid);
          if (!pid) {
            line.error = fault(number, "pids item \"" + std::string(item) + "\"",
                               "PIDs from 0 to 8191, separated by commas (pids=0,256,4096)");
            return line;
          }
          o.pids.push_back(*pid);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      // Reached by "pids=" and "pids=,": an empty list would otherwise mean the whole stream.
      if (o.pids.empty()) {
        line.error = fault(
            number, "an empty pids=", "PIDs from 0 to 8191, separated by commas (pids=0,256,4096)");
        return line;
      }
    } else if (name == "service" && eq != std::string_view::npos) {
      const std::optional<int32_t> service = plain_number(value, 65535);
      // Zero is refused because o.service uses it for "no service chosen".
      if (!service || *service == 0) {
        line.error =
            fault(number, shown, "service takes a programme number from 1 to 65535 (service=1)");
        return line;
      }
      o.service = *service;
    } else {
      line.error = fault(number, "the field \"" + shown + "\"", std::string("one of ") + kFields);
      return line;
    }
  }
  // Tested after the loop, so the order of the two fields does not matter.
  if (o.service != 0 && !o.pids.empty()) {
    line.error =
        fault(number, "service= with pids=", "one of them: a service carries its own PIDs");
    return line;
  }
  line.output = std::move(o);
  return line;
}

std::string output_summary(const OutputSettings& o) {
  std::string line = "Output " + std::to_string(o.number) + ": " + (o.rtp ? "RTP" : "UDP") +
                     " to " + output_destination(o);
  if (o.multicast || o.ttl_given) line += ", ttl " + std::to_string(o.ttl);
  if (o.iface) line += ", from " + dotted_ipv4(*o.iface);
  if (o.tos) line += ", tos " + std::to_string(*o.tos);
  if (o.service != 0) {
    line += ", service " + std::to_string(o.service);
  } else if (o.pids.empty()) {
    line += ", the stream as pids makes it";
  } else {
    line += ", pids";
    for (int32_t pid : o.pids) line += " " + std::to_string(pid);
  }
  return line;
}

// On false, `outputs` still holds the lines parsed before the bad one, so the caller must go by
// the result and not by the list.
bool read_output_settings(const SettingsStore& store, std::vector<OutputSettings>& outputs) {
  outputs.clear();
  for (int32_t n = 1; n <= kMaxOutputs; ++n) {
    const std::string key = output_key(n);
    // Only the outputs the file sets: sixteen echoes of nothing say nothing.
    if (store.find(key) == store.end()) continue;
    // A key that is present but blank is not skipped: the parser refuses it as an empty line.
    const std::string text = conf_string(store, key.c_str(), "");
    const OutputLine line = parse_output_line(n, text);
    if (!line.output) {
      log_failure("%s", line.error.c_str());
      return false;
    }
    outputs.push_back(*line.output);
  }
  return true;
}

}  // namespace tesmira
