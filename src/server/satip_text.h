// The small text rules that the SAT>IP messages share: header tokens, blanks,
// case-blind comparison and unsigned decimals. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tesmira {

// The characters of an RTSP or HTTP token (a method, a header name).
bool satip_is_token_char(char c);
bool satip_is_token(std::string_view text);

// ASCII letters compared without their case.
bool satip_equals_ignoring_case(std::string_view a, std::string_view b);

// Without the spaces and tabs at either end.
std::string_view satip_trim(std::string_view text);

// An unsigned decimal of 1 to 9 digits and nothing else; false otherwise.
bool satip_read_decimal(std::string_view text, uint32_t& value);

}  // namespace tesmira
