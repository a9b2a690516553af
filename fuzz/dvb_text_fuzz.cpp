// The text decoder of the service information on any field: the text is valid
// UTF-8 (checked here by the well-formed sequences of the Unicode standard,
// not by the decoder's own code), holds no control character but '\n' and
// none of the control codes' two-byte places, and is at most
// kDvbTextUtf8PerByte bytes per byte of the field. A UTF-8 field (selector
// 0x15) whose rest is already such text, without line breaks, comes back
// unchanged. The field is
// copied into a buffer of exactly its size, so a read past it is reported by
// AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "psi/dvb_text.h"

namespace {

// The code points of `text` if it is well-formed UTF-8, calling `each` on
// every one; false at the first ill-formed sequence.
template <typename Each>
bool each_code_point(std::span<const uint8_t> text, Each each) {
  std::size_t i = 0;
  while (i < text.size()) {
    const uint8_t b = text[i];
    std::size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (b <= 0x7F) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b == 0xE0) {
      length = 3;
      low = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      length = 3;
    } else if (b == 0xED) {
      length = 3;
      high = 0x9F;
    } else if (b == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      length = 4;
    } else if (b == 0xF4) {
      length = 4;
      high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    uint32_t c = length == 1 ? b : b & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      const uint8_t t = text[i + k];
      if (t < (k == 1 ? low : 0x80) || t > (k == 1 ? high : 0xBF)) return false;
      c = (c << 6) | (t & 0x3F);
    }
    each(c);
    i += length;
  }
  return true;
}

bool is_control(uint32_t c) {
  return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0xE080 && c <= 0xE09F);
}

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::unique_ptr<uint8_t[]> field(new uint8_t[size == 0 ? 1 : size]);
  for (std::size_t i = 0; i < size; ++i) field[i] = data[i];
  const std::span<const uint8_t> text(field.get(), size);

  const std::string out = tesmira::decode_dvb_text(text);
  if (out.size() > tesmira::kDvbTextUtf8PerByte * size) __builtin_trap();
  bool clean = true;
  if (!each_code_point(bytes_of(out), [&](uint32_t c) { clean = clean && !is_control(c); }))
    __builtin_trap();
  if (!clean) __builtin_trap();

  if (size >= 1 && text[0] == 0x15) {
    bool plain = true;
    const bool valid = each_code_point(
        text.subspan(1), [&](uint32_t c) { plain = plain && c != '\n' && !is_control(c); });
    if (valid && plain && out != std::string(reinterpret_cast<const char*>(data) + 1, size - 1))
      __builtin_trap();
  }
  return 0;
}
