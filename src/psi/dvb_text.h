// The text fields of the service information (the names of services and
// providers, among others) decoded to UTF-8. A field's first byte may choose
// its character table:
//   0x20 to 0xFF  no selector: the default table, the Latin alphabet of
//                 ISO/IEC 6937 with the euro sign at 0xA4; the first byte is
//                 text. An accent (0xC1 to 0xCF) is sent before its letter
//                 and joined with it into one character where Unicode has
//                 one, else written as the letter and a combining accent.
//   0x01 to 0x0B  ISO/IEC 8859-5 to 8859-15 (0x08, which would be the
//                 non-existent 8859-12, is reserved)
//   0x10 0x00 NN  ISO/IEC 8859-NN, any part 1 to 16 but 12
//   0x11          ISO/IEC 10646, two bytes a character, most significant
//                 first (the Basic Multilingual Plane; a surrogate pair is
//                 joined into its character)
//   0x15          UTF-8
// The control codes: emphasis on and off (0x86, 0x87) are dropped, the line
// break (0x8A) becomes "\n"; in the two tables of more than a byte a
// character, the same codes are U+E086, U+E087 and U+E08A. Every other control
// code (0x00 to 0x1F, 0x7F to 0x9F, U+E080 to U+E09F) is dropped.
// A broken field gives what can be read: U+FFFD for a byte or a sequence that
// is no character (an undefined position, an accent before nothing it can
// carry, bad UTF-8, the last byte of an odd-sized 0x11 field), nothing for a
// selector with nothing after it. A table this decoder does not know (0x00,
// 0x08, 0x0C to 0x0F, 0x12 to 0x14, 0x16 to 0x1F, and 0x10 with a part it
// does not know) keeps its printable ASCII characters, and every run of other
// bytes becomes one U+FFFD. The decoder reads no byte outside the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tesmira {

// Bytes of UTF-8 that decode_dvb_text gives at most per byte of the field.
inline constexpr std::size_t kDvbTextUtf8PerByte = 3;

// The field `text` (its selector, if any, first) as UTF-8: valid UTF-8,
// without control characters other than '\n', and at most
// kDvbTextUtf8PerByte * text.size() bytes. Pure; any thread, no lock.
std::string decode_dvb_text(std::span<const uint8_t> text);

}  // namespace tesmira
