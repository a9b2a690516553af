// Splits a fuzz input into deliveries. Each record is a control byte, a
// 16-bit little-endian length and that many bytes (fewer at the input's end),
// so seed files can be written by hand and the mutator keeps their shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tesmira::fuzz {

struct Block {
  uint8_t control = 0;
  std::unique_ptr<uint8_t[]> bytes;  // exactly `length` bytes (at least one allocated)
  std::size_t length = 0;
};

class BlockReader {
 public:
  BlockReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The next record, with its bytes in an allocation of their own so that a
  // read past them is caught; false at the end of the input.
  bool next(Block& block) {
    if (at_ >= size_) return false;
    block.control = data_[at_++];
    std::size_t length = 0;
    if (at_ < size_) length = data_[at_++];
    if (at_ < size_) length |= std::size_t{data_[at_++]} << 8;
    if (length > size_ - at_) length = size_ - at_;
    block.bytes.reset(new uint8_t[length == 0 ? 1 : length]);
    if (length > 0) std::memcpy(block.bytes.get(), data_ + at_, length);
    block.length = length;
    at_ += length;
    return true;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace tesmira::fuzz
