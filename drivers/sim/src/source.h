// A transponder's transport stream: the built-in generator or a file played in a loop.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/src/config.h"
#include "sim/src/extra_stream.h"
#include "sim/src/ts_file.h"

namespace ksim {

// Writes the generator's counter packet number `k` on `pid` (188 bytes; layout
// in the README).
void make_counter_packet(int pid, uint64_t k, uint8_t* out);

class Source {
 public:
  explicit Source(const Transponder& tp);

  // When the next packet is due, in nanoseconds of stream time from the start;
  // always 0 for an unpaced stream.
  int64_t next_due_ns() const { return due_ns_; }
  bool unpaced() const { return tp_.bitrate_bps == kUnpaced; }

  // Writes the next packet (188 bytes) and moves on.
  void next(uint8_t* out);

  // Looks whether the transponder's extra_pid_file exists, which puts the
  // extra stream in the programme from the next packet on. The delivery
  // thread, once per round.
  void look_for_extra();

 private:
  void generate(uint8_t* out);
  void play(uint8_t* out);
  void update_due();

  Transponder tp_;
  ExtraStream extra_;
  bool copy_pending_ = false;  // the next packet is extra_.copy()
  int64_t due_ns_ = 0;
  uint64_t slot_ = 0;  // packets produced
  // Generator state.
  double ns_per_packet_ = 0;
  uint64_t counter_slots_ = 0;      // counter packets produced, of all programmes
  std::vector<uint64_t> counters_;  // the next counter of each programme
  // The tables of one round, in order: the PAT, a PMT per programme, the SDT,
  // the EIT's sections; the continuity counter of each table PID.
  std::vector<std::array<uint8_t, kPacketSize>> tables_;
  std::array<uint8_t, kPidCount> table_ccs_{};
  // File state.
  std::shared_ptr<const TsFile> file_;
  size_t index_ = 0;
  uint64_t pass_ = 0;
  int64_t restamp_90khz_ = 0;  // what this pass shifts PCR, PTS and DTS by
  std::array<uint8_t, kPidCount> cc_shift_{};
};

}  // namespace ksim
