/*
 * Turns the programme index into an extended M3U and settles which host its URLs name.
 * playlist_entries() copies numbers and names out of the index; write_playlist() then passes each
 * name, provider and guide address through playlist_text() before it goes into a line. The host
 * goes in unchanged, so it has to come from playlist_host(), which takes the request's own value
 * only after valid_host() accepts it. Nothing is kept between calls.
 */
#include "server/playlist.h"

#include <cstddef>

namespace tesmira {

namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxPortDigits = 5;
constexpr int32_t kMaxPort = 65535;
// An IPv6 address in text: eight groups of four and seven colons, or six
// with an IPv4 address after them.
constexpr std::size_t kMaxIpv6Text = 45;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length is checked before the sum, so value reaches 99999 at most and cannot overflow.
// Leading zeros pass: "00080" is 80, while "0" and "65536" fail the final range check.
bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > kMaxPortDigits) return false;
  int32_t value = 0;
  for (const char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= kMaxPort;
}

// label counts the characters since the last dot. A zero at a dot means a leading or doubled dot,
// and a zero at the end means a trailing one, so ".a", "a..b" and "a." are all refused. Dotted
// IPv4 addresses pass here as labels made of digits.
bool valid_host_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostName) return false;
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
    if (++label > kMaxLabel) return false;
  }
  return label != 0;
}

bool valid_ipv6(std::string_view text) {
  if (text.size() < 2 || text.size() > kMaxIpv6Text) return false;
  bool colon = false;
  for (const char c : text) {
    if (c == ':') {
      colon = true;
    } else if (!is_hex(c) && c != '.') {
      return false;
    }
  }
  return colon;
}

// The length of the UTF-8 sequence at `at` that the rules turn into a space
// (a control character or a line or paragraph separator); 0 for none.
std::size_t control_at(std::string_view text, std::size_t at) {
  // char may be signed, and a byte such as 0xC2 would then be negative and match none of the
  // comparisons below.
  const auto byte = [&text](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t b = byte(at);
  if (b < 0x20 || b == 0x7F) return 1;
  // C1: U+0080 to U+009F.
  if (b == 0xC2 && at + 1 < text.size() && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;
  // U+2028 and U+2029.
  if (b == 0xE2 && at + 2 < text.size() && byte(at + 1) == 0x80 &&
      (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) {
    return 3;
  }
  // A sequence cut off by the end of the text also lands here, and its bytes are copied as they
  // are.
  return 0;
}

}  // namespace

// Blanks are not written when met, only noted, and one space is written before the next kept
// character. In an attribute, a blank, A, comma, tab, "B" in double quotes and a blank come out as
// A 'B'.
std::string playlist_text(std::string_view text, bool in_attribute) {
  std::string out;
  out.reserve(text.size());
  bool space = false;  // a space is due before the next character
  for (std::size_t at = 0; at < text.size();) {
    char c = text[at];
    std::size_t length = control_at(text, at);
    if (length != 0 || c == ' ' || (in_attribute && c == ',')) {
      // While nothing has been written no space becomes due, which trims the start; one still due
      // when the loop ends is dropped, which trims the end.
      space = !out.empty();
      at += length == 0 ? 1 : length;
      continue;
    }
    if (c == '"') c = '\'';
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
    // Advancing by single bytes through a longer UTF-8 character is harmless: 0xC2 and 0xE2 are
    // lead bytes, so control_at() cannot match in the middle of a well-formed one.
    ++at;
  }
  return out;
}

std::vector<PlaylistEntry> playlist_entries(const ProgrammeIndex& index) {
  std::vector<PlaylistEntry> entries;
  entries.reserve(index.programmes().size());
  for (const IndexedProgramme& p : index.programmes()) {
    const ServiceNaming n = index.naming(p.number);
    entries.push_back(
        {.number = p.number, .name = n.name, .provider = n.provider, .radio = n.radio});
  }
  return entries;
}

std::string write_playlist(const std::vector<PlaylistEntry>& entries, std::string_view host,
                           std::string_view url_tvg) {
  std::string out = "#EXTM3U";
  // A guide's url-tvg may list several addresses, separated by commas.
  const std::string guide = playlist_text(url_tvg, false);
  if (!guide.empty()) out.append(" url-tvg=\"").append(guide).append("\"");
  out += "\n";
  for (const PlaylistEntry& e : entries) {
    const std::string number = std::to_string(e.number);
    std::string name = playlist_text(e.name, false);
    // The index already supplies a default for a missing name; this catches one that held only
    // blanks or control characters and is empty after cleaning.
    if (name.empty()) name = "Service " + number;
    // The attribute loses its commas but the name at the end of the line keeps them: "News, 24"
    // gives tvg-name "News 24" and the title "News, 24".
    const std::string tvg_name = playlist_text(name, true);
    const std::string group = playlist_text(e.provider, true);
    out.append("#EXTINF:-1 tvg-id=\"").append(number).append("\" tvg-name=\"").append(tvg_name);
    out.append("\"");
    if (!group.empty()) out.append(" group-title=\"").append(group).append("\"");
    if (e.radio) out.append(" radio=\"true\"");
    out.append(",").append(name).append("\n");
    out.append("http://").append(host).append("/service/").append(number).append("\n");
  }
  return out;
}

bool valid_host(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  bool has_port = false;
  // Brackets come first because the colons inside an IPv6 address must not be taken for the one
  // before the port.
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    if (!valid_ipv6(host.substr(1, close - 1))) return false;
    const std::string_view rest = host.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    return valid_port(rest.substr(1));
  }
  // The split is at the first colon, so an IPv6 address without brackets leaves more colons in the
  // port, where valid_port() refuses them.
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    // Kept apart from the port text so that "host:" is refused for its empty port while "host"
    // passes.
    has_port = true;
  }
  return valid_host_name(name) && (!has_port || valid_port(port));
}

std::string playlist_host(std::string_view host_header, std::string_view local_address,
                          int32_t port) {
  // An accepted header keeps its own port, or its lack of one; the port argument serves only the
  // fallback.
  if (valid_host(host_header)) return std::string(host_header);
  return std::string(local_address) + ":" + std::to_string(port);
}

}  // namespace tesmira
