// The integer syntax of settings values and list items.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tesmira {

// Decimal with an optional '-' and a k/m/g multiplier, or "0x" hexadecimal.
// Wraps around in 32 bits and never fails: no leading digits give 0.
int32_t parse_number(std::string_view text);

// Whether all of `text` is in that syntax: "0x" and hexadecimal digits, or
// an optional '-', decimal digits and at most a multiplier. parse_number
// reads anything else only as far as its leading part goes.
bool is_whole_number(std::string_view text);

// The value that a whole number (is_whole_number) writes, without the
// wrap-around: "4294967297" is 4294967297, not 1. Nothing when `text` is
// not whole or its magnitude comes near 2^62 (at least 2^62 / 16 before its
// last digit), far beyond what any setting can use.
std::optional<int64_t> exact_number(std::string_view text);

// A leading run of hexadecimal digits, wrapping in 32 bits; none gives 0.
int32_t parse_hex(std::string_view text);

}  // namespace tesmira
