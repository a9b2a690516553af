/*
 * Turns the path and query of a request into a PathChoice. read_path matches the fixed paths by
 * exact text and hands a list of PIDs, whether from the path or the query, to one reader, so both
 * forms obey the same rules. What cannot be read comes back as kind bad with a reason, and a path
 * that matches nothing keeps the default kind, unknown. Nothing is stored between calls.
 */
#include "server/stream_path.h"

#include <optional>

namespace tesmira {

namespace {

// The highest programme number.
constexpr int64_t kLastProgramme = 65535;

// The most of an item a reason shows.
constexpr size_t kItemShown = 32;

std::string shown(std::string_view item) {
  std::string text(item.substr(0, kItemShown));
  if (item.size() > kItemShown) text += "...";
  return text;
}

PathChoice bad(std::string why) {
  PathChoice c;
  c.kind = PathKind::bad;
  c.why = std::move(why);
  return c;
}

// A comma-separated list of PIDs, or "all".
PathChoice read_pid_list(std::string_view list) {
  if (list == "all") {
    PathChoice c;
    c.kind = PathKind::all_pids;
    c.pids_text = "all";
    return c;
  }
  if (list.empty()) return bad("the pids list is empty");
  PathChoice c;
  c.kind = PathKind::pids;
  size_t number = 1;
  for (;;) {
    // Without a comma, find gives npos: substr then takes the whole rest, and the loop ends after
    // this item. A trailing comma, as in "17,", leaves an empty second item, which is refused.
    const size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const std::string place = "pids item " + std::to_string(number);
    if (item.empty()) return bad(place + " is empty");
    bool too_big = false;
    const std::optional<int64_t> pid = read_whole_number(item, kPidCount - 1, too_big);
    if (too_big) return bad(place + " (" + shown(item) + ") is above 8191");
    if (!pid) return bad(place + " (" + shown(item) + ") is not a PID");
    c.pids.set(static_cast<size_t>(*pid));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
    ++number;
  }
  // The text comes from the set, not from the request, so "17,0,0x11" gives "0,17".
  c.pids_text = pid_choice_text(c.pids);
  return c;
}

// The value of the query's first `pids` parameter, if it has one.
std::optional<std::string_view> pids_parameter(std::string_view query) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The name must match exactly, case included; for "x=1&pids=0,17" the second pair gives
    // "0,17".
    if (pair.substr(0, 5) == "pids=") return pair.substr(5);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> read_whole_number(std::string_view text, int64_t most, bool& too_big) {
  too_big = false;
  int base = 10;
  // "0x" alone is too short for the prefix and fails at its 'x' as a decimal.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Past `most` it stays there, so no digit run can overflow.
    value = value * base + digit;
    // With `most` 8191, "99999" reaches 9999, is set to 8192, and the next digit brings it to
    // 81929 and back to 8192.
    if (value > most) {
      too_big = true;
      value = most + 1;
    }
  }
  if (too_big) return std::nullopt;
  return value;
}

std::string pid_choice_text(const PidChoice& pids) {
  std::string text;
  for (size_t pid = 0; pid < pids.size(); ++pid) {
    if (!pids[pid]) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(pid);
  }
  return text;
}

PathChoice read_path(std::string_view path, std::string_view query) {
  PathChoice c;
  if (path == "/") {
    if (const std::optional<std::string_view> list = pids_parameter(query)) {
      return read_pid_list(*list);
    }
    c.kind = PathKind::stream;
  } else if (path == "/status.json") {
    c.kind = PathKind::status_json;
  } else if (path == "/metrics") {
    c.kind = PathKind::metrics;
  } else if (path == "/playlist.m3u") {
    c.kind = PathKind::playlist;
  } else if (path.substr(0, 6) == "/pids/") {
    return read_pid_list(path.substr(6));
  } else if (path.substr(0, 9) == "/service/") {
    const std::string_view number = path.substr(9);
    bool too_big = false;
    const std::optional<int64_t> n = read_whole_number(number, kLastProgramme, too_big);
    // Zero reads as a number, so it needs its own check.
    if (!n || *n < 1) {
      return bad("service " + shown(number) + " is not a programme number from 1 to 65535");
    }
    c.kind = PathKind::service;
    c.service = static_cast<int32_t>(*n);
  }
  return c;
}

}  // namespace tesmira
