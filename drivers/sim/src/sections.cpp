#include "sim/src/sections.h"

#include <algorithm>

#include "sim/src/ts_file.h"

namespace ksim {

void SectionAssembler::reset() {
  partial_.clear();
  next_cc_ = -1;
}

size_t SectionAssembler::take(const uint8_t* data, size_t n, const Emit& emit) {
  size_t used = 0;
  auto append = [&](size_t want) {
    size_t k = std::min(want, n - used);
    partial_.insert(partial_.end(), data + used, data + used + k);
    used += k;
  };
  if (partial_.size() < 3) append(3 - partial_.size());
  if (partial_.size() < 3) return used;
  const size_t total = 3 + (size_t{partial_[1] & 0x0Fu} << 8 | partial_[2]);
  if (total > kMaxSectionBytes) {
    partial_.clear();
    return n;
  }
  append(total - partial_.size());
  if (partial_.size() == total) {
    emit(partial_);
    partial_.clear();
  }
  return used;
}

void SectionAssembler::feed(const uint8_t* p, const Emit& emit) {
  if ((p[1] & 0x80) != 0 || (p[3] & 0xC0) != 0 || !has_payload(p)) return;
  size_t pos = 4;
  if (has_adaptation(p)) pos += 1 + size_t{p[4]};
  if (pos >= kPacketSize) return;
  const int cc = p[3] & 0x0F;
  if (next_cc_ >= 0 && cc == ((next_cc_ + 15) & 0x0F)) return;  // a duplicate
  if (next_cc_ >= 0 && cc != next_cc_) partial_.clear();
  next_cc_ = (cc + 1) & 0x0F;
  if ((p[1] & 0x40) == 0) {
    if (!partial_.empty()) take(p + pos, kPacketSize - pos, emit);
    return;
  }
  const size_t pointer = p[pos++];
  if (pos + pointer > kPacketSize) {
    partial_.clear();
    return;
  }
  if (!partial_.empty()) take(p + pos, pointer, emit);
  partial_.clear();
  pos += pointer;
  while (pos < kPacketSize && p[pos] != 0xFF) {
    pos += take(p + pos, kPacketSize - pos, emit);
    if (!partial_.empty()) break;  // continues in the next packet
  }
}

bool section_matches(const std::vector<uint8_t>& section, const uint8_t* data, const uint8_t* mask,
                     int length) {
  for (int i = 0; i < length; ++i) {
    if (mask[i] == 0) continue;
    if (static_cast<size_t>(i) >= section.size()) return false;
    if ((section[i] & mask[i]) != (data[i] & mask[i])) return false;
  }
  return true;
}

}  // namespace ksim
