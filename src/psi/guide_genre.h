// The genres of the content descriptor (its content_nibble_level_1 and _2 in
// one byte) as the English category names of the programme guide.
#pragma once

#include <cstdint>
#include <string_view>

namespace tesmira {

// A genre: the broad one of the first nibble and the finer one of both;
// "" where there is none. A general genre (second nibble 0), a user-defined
// or reserved second nibble have only the broad one; the special
// characteristics (0xB_: live broadcast, black and white, ...) only the
// finer one; undefined content (0x00), the reserved and the user-defined
// first nibbles (0xC to 0xF) neither.
struct Genre {
  std::string_view broad;
  std::string_view detail;
  bool operator==(const Genre&) const = default;
};

// The genre of one entry of a content descriptor. Pure; any thread.
Genre content_genre(uint8_t nibbles);

}  // namespace tesmira
