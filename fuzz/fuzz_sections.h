// A fuzz record's bytes as a section: sealed where its control byte says, so
// that the mutator's sections get past the frame (the syntax indicator set,
// section_length from the size, a correct CRC), cut to the longest section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_blocks.h"
#include "psi/section.h"

namespace tesmira::fuzz {

// The bytes of `block`; with `seal` and at least 12 of them, sealed, and
// with `table_id` made that table.
inline std::vector<uint8_t> record_section(const Block& block, bool seal,
                                           std::optional<uint8_t> table_id) {
  std::vector<uint8_t> section(block.bytes.get(), block.bytes.get() + block.length);
  if (!seal || section.size() < 12) return section;
  if (section.size() > static_cast<std::size_t>(kMaxSectionBytes)) {
    section.resize(static_cast<std::size_t>(kMaxSectionBytes));
  }
  if (table_id) section[0] = *table_id;
  section[1] |= 0x80;
  seal_section(section);
  return section;
}

}  // namespace tesmira::fuzz
