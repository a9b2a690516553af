// Section filters: the driver's 12-byte match on a section's first bytes mapped onto the
// kernel's filter, and a read of the demux cut into whole sections.
#pragma once

#include <linux/dvb/dmx.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kldvb {

// Bytes of a section head that a match may cover: the table id, the two length bytes
// and the kernel's DMX_FILTER_SIZE bytes after them.
inline constexpr int kMaxMatchBytes = 2 + DMX_FILTER_SIZE;

struct SectionMatch {
  dmx_filter kernel{};       // table id, then section bytes 3 on
  uint8_t length_data[2]{};  // the kernel cannot match section bytes 1 and 2;
  uint8_t length_mask[2]{};  // the driver compares them itself
};

// Maps `length` bytes of data and mask (section bytes 0 on); false with `error` set
// for a length outside 0 to kMaxMatchBytes or missing bytes.
bool map_section_match(const uint8_t* data, const uint8_t* mask, int32_t length, SectionMatch& out,
                       std::string& error);

// True when section bytes 1 and 2 pass the driver's own part of the match.
bool length_bytes_match(const SectionMatch& m, const uint8_t* section);

// Hands each whole section of `data` to `deliver`; returns the bytes of a truncated
// section at the end (0 when the read held whole sections only).
size_t split_sections(const uint8_t* data, size_t size,
                      const std::function<void(const uint8_t*, size_t)>& deliver);

}  // namespace kldvb
