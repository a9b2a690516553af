// The descriptors of a loop (a PMT's, an SDT service's): tag, length and
// that many bytes, one after the other. A descriptor whose length runs past
// its loop ends the walk and is reported, never read.
#pragma once

#include <cstdint>
#include <span>

namespace tesmira {

// The tag and the length in front of every descriptor.
inline constexpr int32_t kDescriptorHeaderBytes = 2;

struct Descriptor {
  uint8_t tag = 0;
  std::span<const uint8_t> data;  // the descriptor_length bytes after its header
};

// Walks the descriptors of `loop`. No allocation; one thread at a time.
class DescriptorIterator {
 public:
  explicit DescriptorIterator(std::span<const uint8_t> loop) : loop_(loop) {}

  // The next descriptor into `out`: false at the end of the loop, or at a
  // descriptor that does not fit in what is left of it (overrun()).
  bool next(Descriptor& out);

  // The loop ended inside a descriptor: its header or its data cut short.
  bool overrun() const { return overrun_; }

 private:
  std::span<const uint8_t> loop_;
  std::size_t at_ = 0;
  bool overrun_ = false;
};

}  // namespace tesmira
