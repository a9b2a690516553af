// Rewrites the PAT a client gets so that it lists one service: in place of
// the original PAT's packets, a PAT of one section that names only the
// service and its PMT, with the original transport_stream_id and version, a
// correct CRC and a continuity counter of its own.
//
// Its version follows the original's: the entry can only change when the
// original table does, and a new version makes a player read the table
// again. The network PID (programme 0) is left out: the client's stream
// carries one programme, and a simple player that takes the first entry
// must find it there.
//
// While the original PAT does not list the service, the original passes
// through (with the same continuity counter), so the client still gets a
// usable table. Until the first PAT is read, PID 0 gives the client nothing.
#pragma once

#include <array>
#include <cstdint>

#include "intake/section_assembler.h"
#include "intake/ts_check.h"
#include "psi/pat_collector.h"
#include "psi/psi_tables.h"

namespace tesmira {

// Writes a null packet (PID 0x1FFF, stuffing), which players skip, to the
// kPacketBytes at `out`.
void write_null_packet(uint8_t* out);

// Pure: no program-wide state, no lock of its own, no allocation after
// construction; one delivery at a time (whatever serialises the deliveries).
class PatRewriter {
 public:
  explicit PatRewriter(int32_t service);

  // Forgets the original PAT, as after a re-tuning. The continuity counter
  // goes on, so the client's PID 0 stays continuous.
  void reset();

  // The packet the client gets in place of `packet` (kPacketBytes readable):
  // true with kPacketBytes written to `out`, false for no packet. Packets
  // of other PIDs are copied unchanged. `out` may be `packet`.
  bool rewrite(const uint8_t* packet, uint8_t* out);

  // rewrite() in place; where the client gets no packet, a null packet.
  void rewrite_in_place(uint8_t* packet);

 private:
  enum class Mode {
    waiting,   // no PAT read yet: nothing
    single,    // the PAT lists the service: ours
    original,  // it does not: the original, renumbered
  };
  void build(uint16_t transport_stream_id, uint8_t version, int32_t pmt_pid);

  int32_t service_;
  SectionAssembler assembler_;
  PatCollector collector_;
  PatSection scratch_;
  Mode mode_ = Mode::waiting;
  std::array<uint8_t, kPacketBytes> ours_{};  // our PAT packet, less its counter
  bool built_ = false;
  uint16_t built_ts_id_ = 0;
  uint8_t built_version_ = 0;
  int32_t built_pmt_pid_ = kNoPid;
  uint8_t cc_ = 0;  // counter of our next PID 0 packet
};

// Rewrites in place every whole PID 0 packet (whole_packet_at) of the
// `count` bytes at `data`. Everything else is left as it came: a fragment,
// a packet cut by the delivery's start or end, bytes between packets.
void rewrite_pat_packets(PatRewriter& rewriter, uint8_t* data, int32_t count);

}  // namespace tesmira
