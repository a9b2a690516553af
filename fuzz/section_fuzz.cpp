// The section path on arbitrary deliveries: deliver_section into a fresh
// staging area per input, and the program's own on_section_data. What fits is
// appended unchanged, the rest is dropped, and a negative length does nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_blocks.h"
#include "fuzz_quiet.h"
#include "intake/intake.h"
#include "intake/section_area.h"

namespace {

using tesmira::kSectionAreaBytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tesmira::fuzz::quiet_log();
  tesmira::fuzz::BlockReader input(data, size);
  tesmira::SectionStaging staging;
  if (!staging.lock.create()) __builtin_trap();
  std::vector<uint8_t> expected;

  // Control bit 1: the length is negative.
  tesmira::fuzz::Block block;
  while (input.next(block)) {
    const bool negative = (block.control & 1) != 0;
    const int32_t count =
        negative ? -static_cast<int32_t>(block.length) - 1 : static_cast<int32_t>(block.length);
    tesmira::deliver_section(staging, block.bytes.get(), count);
    tesmira::on_section_data(block.bytes.get(), count);

    if (!negative) {
      const std::size_t room = kSectionAreaBytes - expected.size();
      const std::size_t taken = block.length < room ? block.length : room;
      expected.insert(expected.end(), block.bytes.get(), block.bytes.get() + taken);
    }
    if (staging.section_fill != static_cast<int32_t>(expected.size())) __builtin_trap();
    if (!expected.empty() &&
        std::memcmp(staging.section_area.get(), expected.data(), expected.size()) != 0) {
      __builtin_trap();
    }
  }
  const int32_t global_fill = tesmira::section_staging().section_fill;
  if (global_fill < 0 || global_fill > kSectionAreaBytes) __builtin_trap();
  return 0;
}
