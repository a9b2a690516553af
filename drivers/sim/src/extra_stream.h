// A stream that appears in a programme while a file exists: the programme's
// map lists one more elementary stream, a copy of its first audio stream (or,
// without audio, of its first stream), and every packet of that stream is
// followed by a copy on the new PID. It learns the programme from the PAT and
// the PMT that pass, so it works on the generator's stream and on a file's.
#pragma once

#include <array>
#include <cstdint>

#include "sim/src/config.h"
#include "sim/src/ts_file.h"

namespace ksim {

class ExtraStream {
 public:
  // `extra_pid` kNoExtraPid: never.
  explicit ExtraStream(int extra_pid) : extra_pid_(extra_pid) {}

  // Whether the stream is there from now on; the delivery thread looks for
  // the file once per round.
  void set_present(bool present) { present_ = present; }

  // Looks at the next packet of the source, and rewrites it where it is the
  // PMT and the stream is there. True when a copy of it on the new PID is to
  // follow: copy() holds it until the next call.
  bool take(uint8_t* packet);
  const uint8_t* copy() const { return copy_.data(); }

 private:
  void learn_pat(const uint8_t* packet);
  // Builds the changed map from a PMT packet that holds a whole section.
  void learn_pmt(const uint8_t* packet);

  int extra_pid_;
  bool present_ = false;
  int program_ = -1;  // the first programme of the PAT
  int pmt_pid_ = -1;
  int copied_pid_ = -1;
  uint32_t learnt_crc_ = 0;  // of the map `changed_` was built from
  bool changed_ready_ = false;
  std::array<uint8_t, kPacketSize> changed_{};  // the PMT packet with the stream added
  std::array<uint8_t, kPacketSize> copy_{};
};

}  // namespace ksim
