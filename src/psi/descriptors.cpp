/*
 * Each call hands out one descriptor as a view into the loop, and an overrun is final.
 */
#include "psi/descriptors.h"

namespace tesmira {

bool DescriptorIterator::next(Descriptor& out) {
  if (overrun_ || at_ == loop_.size()) return false;
  const std::size_t left = loop_.size() - at_;
  // Tested first, so the length byte is read only when present.
  if (left < static_cast<std::size_t>(kDescriptorHeaderBytes) ||
      loop_[at_ + 1] > left - kDescriptorHeaderBytes) {
    overrun_ = true;
    return false;
  }
  out.tag = loop_[at_];
  out.data = loop_.subspan(at_ + kDescriptorHeaderBytes, loop_[at_ + 1]);
  at_ += kDescriptorHeaderBytes + out.data.size();
  return true;
}

}  // namespace tesmira
