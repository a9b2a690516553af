/*
 * Small checks and splitters for request text, none of which keeps state or copies what it reads.
 * The views handed back by text_split_request_line() and text_trim() point into the caller's text
 * and are valid only as long as it is.
 */
#include "server/request_text.h"

#include <algorithm>

namespace tesmira {

bool text_is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view leaves out the literal's closing zero, so a NUL byte is not found and is no token
  // character.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool text_is_token(std::string_view text) {
  // all_of() is true for an empty range, so emptiness needs its own test.
  return !text.empty() && std::all_of(text.begin(), text.end(), text_is_token_char);
}

bool text_is_visible(char c) { return c > 0x20 && c < 0x7F; }

bool text_is_value_char(char c) {
  // Where char is signed, bytes above ASCII are negative and would fail the range test without
  // this cast.
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}

// An empty text passes, as nothing in it rules a request out yet. A carriage return is allowed
// because it may arrive ahead of its line feed.
bool text_can_begin_request_line(std::string_view partial) {
  return std::all_of(partial.begin(), partial.end(),
                     [](char c) { return c == '\r' || c == ' ' || text_is_visible(c); });
}

bool text_split_request_line(std::string_view line, std::string_view& method,
                             std::string_view& target, std::string_view& version) {
  const size_t first = line.find(' ');
  // When there is no first space the search is skipped, because npos + 1 wraps to 0 and would
  // search from the start.
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return false;
  }
  method = line.substr(0, first);
  // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4. The
  // outputs are written only once the line has passed.
  target = line.substr(first + 1, second - first - 1);
  version = line.substr(second + 1);
  return true;
}

bool text_equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view text_trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool text_read_decimal(std::string_view text, uint32_t& value) {
  // Nine digits stay below 2^32 whatever they are.
  if (text.empty() || text.size() > 9) return false;
  // Summed up apart from value, so the caller's variable keeps its content when a later character
  // is refused.
  uint32_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  value = v;
  return true;
}

}  // namespace tesmira
