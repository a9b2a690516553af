// A transponder's transport stream: the built-in generator or a file played in a loop.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "config.h"
#include "ts_file.h"

namespace ksim {

class Source {
 public:
  explicit Source(const Transponder& tp);

  // When the next packet is due, in nanoseconds of stream time from the start.
  int64_t next_due_ns() const { return due_ns_; }

  // Writes the next packet (188 bytes) and moves on.
  void next(uint8_t* out);

 private:
  void generate(uint8_t* out);
  void play(uint8_t* out);
  void update_due();

  Transponder tp_;
  int64_t due_ns_ = 0;
  uint64_t slot_ = 0;  // packets produced
  // Generator state.
  double ns_per_packet_ = 0;
  uint64_t counter_ = 0;
  uint8_t pat_cc_ = 0;
  uint8_t pmt_cc_ = 0;
  std::array<uint8_t, kPacketSize> pat_{};
  std::array<uint8_t, kPacketSize> pmt_{};
  // File state.
  std::shared_ptr<const TsFile> file_;
  size_t index_ = 0;
  uint64_t pass_ = 0;
  std::array<uint8_t, kPidCount> cc_shift_{};
};

// The generator's counter packet number `k` on `pid` (layout in the README).
void make_counter_packet(int pid, uint64_t k, uint8_t* out);

// MPEG-2 CRC-32 of a section.
uint32_t crc32_mpeg(const uint8_t* data, size_t size);

// Shifts a packet's PCR and its PES header's PTS and DTS by `offset_90khz`.
void restamp_packet(uint8_t* p, int64_t offset_90khz);

}  // namespace ksim
