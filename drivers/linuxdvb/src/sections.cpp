#include "linuxdvb/src/sections.h"

namespace kldvb {

bool map_section_match(const uint8_t* data, const uint8_t* mask, int32_t length, SectionMatch& out,
                       std::string& error) {
  out = SectionMatch{};
  if (length < 0 || length > kMaxMatchBytes) {
    error = "a section match covers 0 to " + std::to_string(kMaxMatchBytes) + " bytes, got " +
            std::to_string(length);
    return false;
  }
  if (length > 0 && (data == nullptr || mask == nullptr)) {
    error = "no match bytes given";
    return false;
  }
  for (int32_t i = 0; i < length; ++i) {
    if (i == 0) {
      out.kernel.filter[0] = data[0];
      out.kernel.mask[0] = mask[0];
    } else if (i <= 2) {
      out.length_data[i - 1] = data[i];
      out.length_mask[i - 1] = mask[i];
    } else {
      out.kernel.filter[i - 2] = data[i];
      out.kernel.mask[i - 2] = mask[i];
    }
  }
  return true;
}

bool length_bytes_match(const SectionMatch& m, const uint8_t* section) {
  for (int i = 0; i < 2; ++i) {
    if (((section[1 + i] ^ m.length_data[i]) & m.length_mask[i]) != 0) return false;
  }
  return true;
}

size_t split_sections(const uint8_t* data, size_t size,
                      const std::function<void(const uint8_t*, size_t)>& deliver) {
  size_t at = 0;
  while (size - at >= 3) {
    const size_t length = 3 + ((static_cast<size_t>(data[at + 1] & 0x0F) << 8) | data[at + 2]);
    if (length > size - at) break;
    deliver(data + at, length);
    at += length;
  }
  return size - at;
}

}  // namespace kldvb
