#include "linuxdvb/src/multistream.h"

namespace kldvb {

std::optional<uint32_t> gold_from_root(uint32_t root) {
  if (root == 0 || root > kRootCodeMax) return std::nullopt;
  // One step of the x sequence: the new bit 17 is x(0) xor x(7), the rest shifts down.
  uint32_t x = 1;
  for (uint32_t n = 0; n <= kGoldCodeMax; ++n) {
    if (x == root) return n;
    x = (((x ^ (x >> 7)) & 1U) << 17) | (x >> 1);
  }
  return std::nullopt;  // not reached: the sequence passes every nonzero state
}

uint32_t legacy_stream_id(uint8_t isi, std::optional<uint32_t> gold) {
  if (!gold) return isi;
  return isi | (*gold << kLegacyPlsCodeShift) | (kLegacyPlsModeGold << kLegacyPlsModeShift);
}

}  // namespace kldvb
