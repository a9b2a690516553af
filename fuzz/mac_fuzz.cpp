// The MAC filter text against a model of its rules: pairs of characters from
// the start, at most six, placed at section bytes 11, 10, 9, 8, 4, 3; "??"
// leaves its byte unmatched; any other pair is its leading hexadecimal
// digits (none read as 0) and is matched exactly; byte 0 is always the table
// id 0x3E; an odd last character and pairs after the sixth change nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tuner/pid_filters.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

tesmira::MacFilter model(std::string_view text) {
  static constexpr std::array<std::size_t, 6> kSlots = {11, 10, 9, 8, 4, 3};
  tesmira::MacFilter filter;
  for (std::size_t pair = 0; pair < kSlots.size() && pair * 2 + 1 < text.size(); ++pair) {
    const char high = text[pair * 2];
    const char low = text[pair * 2 + 1];
    if (high == '?' && low == '?') continue;
    int value = 0;
    if (hex_value(high) >= 0) {
      value = hex_value(high);
      if (hex_value(low) >= 0) value = value * 16 + hex_value(low);
    }
    filter.data[kSlots[pair]] = static_cast<uint8_t>(value);
    filter.mask[kSlots[pair]] = 0xFF;
  }
  filter.data[0] = 0x3E;
  filter.mask[0] = 0xFF;
  return filter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tesmira::MacFilter built = tesmira::build_mac_filter(text);
  const tesmira::MacFilter expected = model(text);
  if (built.data != expected.data || built.mask != expected.mask) __builtin_trap();
  // A matched byte is never partly masked, an unmatched one never carries data.
  for (std::size_t i = 0; i < tesmira::kMacFilterBytes; ++i) {
    if (built.mask[i] != 0 && built.mask[i] != 0xFF) __builtin_trap();
    if (built.mask[i] == 0 && built.data[i] != 0) __builtin_trap();
  }
  return 0;
}
