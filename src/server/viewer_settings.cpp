/*
 * Turns the stored settings of the HTTP port into checked values, and decides whether a viewer's
 * IPv4 address may connect. Numbers out of range are brought to the nearest limit with a warning,
 * and list items that cannot be parsed are dropped with one. Prefixes are kept in host order with
 * their low bits cleared when parsed, and the address check relies on that.
 */
#include "server/viewer_settings.h"

#include <cstring>
#include <string>

#include "log/log.h"
#include "server/net_settings.h"

namespace tesmira {

namespace {

// `value` held within [low, high], with a warning naming the key when it
// was not.
int32_t within(const char* key, int32_t value, int32_t low, int32_t high) {
  const int32_t held = value < low ? low : value > high ? high : value;
  if (held != value) {
    log_warning("warning: %s %d is outside %d to %d; %d is used", key, value, low, high, held);
  }
  return held;
}

// A decimal number from 0 to `max` without a sign or leading zeros.
std::optional<uint32_t> small_decimal(std::string_view text, uint32_t max) {
  // Three digits at most keep the value to 999, so the sum below cannot overflow; "0" passes, "01"
  // does not.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// `bits` must be 0 to 32. Zero is handled apart because shifting a 32-bit value by 32 is
// undefined; 24 gives 0xFFFFFF00.
uint32_t mask_of(int32_t bits) { return bits == 0 ? 0U : 0xFFFFFFFFU << (32 - bits); }

AllowList read_allow_list(const SettingsStore& store) {
  AllowList list;
  const std::vector<std::string> items = conf_list(store, "http_allow", "");
  if (items.empty()) return list;
  // Cleared before any item is parsed, so a list whose items are all unusable admits nobody
  // instead of everybody.
  list.everyone = false;
  for (const std::string& item : items) {
    if (const std::optional<Ipv4Prefix> prefix = parse_ipv4_prefix(item)) {
      list.prefixes.push_back(*prefix);
    } else {
      log_warning(
          "warning: http_allow item \"%s\" is neither an IPv4 address nor a prefix such as "
          "192.168.1.0/24; it is left out",
          item.c_str());
    }
  }
  if (list.prefixes.empty()) {
    log_warning("warning: http_allow names no address that can be used: no viewer may connect");
  }
  return list;
}

}  // namespace

std::optional<Ipv4Prefix> parse_ipv4_prefix(std::string_view text) {
  Ipv4Prefix prefix;
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    const std::optional<uint32_t> bits = small_decimal(text.substr(slash + 1), 32);
    if (!bits) return std::nullopt;
    prefix.bits = static_cast<int32_t>(*bits);
    text = text.substr(0, slash);
  }
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.');
    // The first three parts must end in a dot and the last must have none: "1.2.3" fails at the
    // third part, "1.2.3.4.5" at the fourth.
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    const std::optional<uint32_t> byte = small_decimal(text.substr(0, dot), 255);
    if (!byte) return std::nullopt;
    address = address << 8 | *byte;
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  // Bits past the prefix do not count: 192.168.1.7/24 is 192.168.1.0/24.
  prefix.address = address & mask_of(prefix.bits);
  return prefix;
}

bool address_allowed(const AllowList& list, uint32_t address) {
  if (list.everyone) return true;
  uint8_t bytes[4];
  // `address` is in network byte order; reading its bytes as they lie in memory gives the same
  // host value on any machine, 0xC0A80107 for 192.168.1.7.
  std::memcpy(bytes, &address, sizeof bytes);
  const uint32_t host = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                        uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
  for (const Ipv4Prefix& p : list.prefixes) {
    if ((host & mask_of(p.bits)) == p.address) return true;
  }
  return false;
}

ViewerSettings read_viewer_settings(const SettingsStore& store) {
  ViewerSettings s;
  s.http_port = conf_int(store, "http_port", s.http_port);
  // With no usable port the other keys are not read, so nothing is warned about them.
  if (listen_port_bits(s.http_port) == 0) return s;
  s.http_max_clients =
      within("http_max_clients", conf_int(store, "http_max_clients", s.http_max_clients),
             kMinHttpClients, kMaxHttpClients);
  s.http_max_lag = within("http_max_lag", conf_int(store, "http_max_lag", s.http_max_lag),
                          kMinHttpLag_bytes, kMaxHttpLag_bytes);
  s.http_allow = read_allow_list(store);
  return s;
}

}  // namespace tesmira
