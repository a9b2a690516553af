// The text rules that the request readers of the HTTP and RTSP ports and the
// SAT>IP messages share: tokens, the bytes of a request line and of a header
// value, blanks, case-blind comparison and unsigned decimals. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tesmira {

// The characters of an RTSP or HTTP token (a method, a header name).
bool text_is_token_char(char c);
bool text_is_token(std::string_view text);

// Visible ASCII: what a request target is made of.
bool text_is_visible(char c);

// A header value's bytes: visible ASCII, space, tab, and bytes above ASCII.
bool text_is_value_char(char c);

// Whether a request line still arriving can become valid: while its bytes
// are printable ASCII (a TLS handshake, binary noise can be refused at once
// instead of after the whole wait).
bool text_can_begin_request_line(std::string_view partial);

// A request line's three parts, split at its two single spaces; false when
// it has not exactly three parts.
bool text_split_request_line(std::string_view line, std::string_view& method,
                             std::string_view& target, std::string_view& version);

// ASCII letters compared without their case.
bool text_equals_ignoring_case(std::string_view a, std::string_view b);

// Without the spaces and tabs at either end.
std::string_view text_trim(std::string_view text);

// An unsigned decimal of 1 to 9 digits and nothing else; false otherwise.
bool text_read_decimal(std::string_view text, uint32_t& value);

}  // namespace tesmira
