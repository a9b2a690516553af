// Whole table sections out of the transport packets of one PID: pointer
// fields, sections spanning packets, several sections in one packet,
// stuffing, adaptation fields, continuity and repeated packets. The sections
// are handed out as they are; their CRC and contents are for the table
// parser.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "intake/ts_check.h"
#include "psi/section.h"

namespace tesmira {

// Where a packet's payload ends its sections: the rest of it is stuffing.
inline constexpr uint8_t kStuffingByte = 0xFF;

// What became of one packet.
enum class PacketVerdict {
  taken,          // its payload went on with the sections
  discontinuity,  // taken after a gap in the continuity counter: the section being
                  // gathered was lost
  duplicate,      // the repeat of the previous packet: ignored
  ignored,        // nothing usable: wrong sync byte, transport error, scrambled, no
                  // payload, or a malformed adaptation or pointer field
};

// Pure: no program-wide state, no lock of its own; one thread at a time.
// All its memory is inside the object, so it allocates nothing.
class SectionAssembler {
 public:
  // Sections whose section_length exceeds `max_section_length` (at most
  // kPrivateMaxSectionLength) are dropped.
  explicit SectionAssembler(int32_t max_section_length = kPsiMaxSectionLength);

  // Forgets the section being gathered and the continuity counter, as for a
  // new stream.
  void reset();

  // Takes one packet of kPacketBytes readable bytes; they are copied. Take
  // the sections it completes with next() before the next push: those left
  // are lost.
  PacketVerdict push(const uint8_t* packet);

  // The next whole section (header, body and CRC) that the last push
  // completed; it stays readable until the next call of next, push or
  // reset. False when there is none left.
  bool next(std::span<const uint8_t>& section);

  // Sections begun and then lost (to a gap, a malformed pointer field, a
  // new start before their end, or their length) since construction or reset.
  int64_t dropped() const { return dropped_; }

 private:
  enum class Gather { partial, complete, too_long };
  Gather gather(int32_t limit);
  void drop();

  static constexpr int32_t kPayloadBytes = kPacketBytes - 4;
  static constexpr int32_t kFreshCounter = -1;

  int32_t max_length_;
  int32_t last_cc_ = kFreshCounter;  // counter of the last packet taken
  std::array<uint8_t, kPayloadBytes> payload_{};
  int32_t length_ = 0;     // payload bytes of the last packet
  int32_t at_ = 0;         // next payload byte to read
  int32_t tail_end_ = -1;  // with a unit start: where its first section begins (the bytes
                           // before end the section being gathered); -1 otherwise
  bool boundary_ = false;  // at_ is where a section may begin
  bool in_section_ = false;
  std::array<uint8_t, kSectionHeaderBytes + kPrivateMaxSectionLength> section_{};
  int32_t have_ = 0;  // bytes of the section being gathered
  int32_t need_ = 0;  // its whole size, once its header is in; 0 before
  int64_t dropped_ = 0;
};

}  // namespace tesmira
