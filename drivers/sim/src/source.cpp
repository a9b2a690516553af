#include "sim/src/source.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>

#include "sim/src/event_table.h"
#include "sim/src/psi.h"
#include "sim/src/service_table.h"

namespace ksim {

namespace {

constexpr int64_t kTimestampWrap = int64_t{1} << 33;

int64_t read_timestamp(const uint8_t* b) {
  return (int64_t{(b[0] >> 1) & 7} << 30) | (int64_t{b[1]} << 22) | (int64_t{b[2] >> 1} << 15) |
         (int64_t{b[3]} << 7) | (b[4] >> 1);
}

void write_timestamp(uint8_t* b, int64_t v) {
  b[0] = static_cast<uint8_t>((b[0] & 0xF1) | ((v >> 29) & 0x0E));
  b[1] = static_cast<uint8_t>(v >> 22);
  b[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
  b[3] = static_cast<uint8_t>(v >> 7);
  b[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

void shift_timestamp(uint8_t* b, int64_t offset) {
  write_timestamp(b, (read_timestamp(b) + offset) % kTimestampWrap);
}

// Stream ids whose PES packets have no optional header.
bool pes_has_header(uint8_t stream_id) {
  switch (stream_id) {
    case 0xBC:
    case 0xBE:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF:
      return false;
    default:
      return true;
  }
}

// Shifts a packet's PCR and its PES header's PTS and DTS by `offset_90khz`.
void restamp_packet(uint8_t* p, int64_t offset_90khz) {
  int start = 4;
  if (has_adaptation(p)) {
    int af = p[4];
    if (has_pcr(p)) {
      const int64_t base = (pcr_base(p) + offset_90khz) % kTimestampWrap;
      p[6] = static_cast<uint8_t>(base >> 25);
      p[7] = static_cast<uint8_t>(base >> 17);
      p[8] = static_cast<uint8_t>(base >> 9);
      p[9] = static_cast<uint8_t>(base >> 1);
      p[10] = static_cast<uint8_t>(((base & 1) << 7) | (p[10] & 0x7F));
    }
    start = 5 + af;
  }
  if ((p[1] & 0x40) == 0 || !has_payload(p) || start + 14 > kPacketSize) return;
  const uint8_t* h = p + start;
  if (h[0] != 0 || h[1] != 0 || h[2] != 1 || !pes_has_header(h[3])) return;
  int flags = h[7] >> 6;
  if (flags & 2) shift_timestamp(p + start + 9, offset_90khz);
  if (flags == 3 && start + 19 <= kPacketSize) shift_timestamp(p + start + 14, offset_90khz);
}

}  // namespace

void make_counter_packet(int pid, uint64_t k, uint8_t* out) {
  // Byte j is (k + j) & 0xFF: one copy of fixed length out of a ramp that runs
  // through every byte value twice, then the header, the pointer field and k
  // over its start.
  static const std::array<uint8_t, 512> ramp = [] {
    std::array<uint8_t, 512> r{};
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i & 0xFF);
    return r;
  }();
  constexpr int kBody = 4;
  std::memcpy(out + kBody, ramp.data() + ((k + kBody) & 0xFF), kPacketSize - kBody);
  const bool unit_start = k % 16 == 0;
  out[0] = kSyncByte;
  out[1] = static_cast<uint8_t>((unit_start ? 0x40 : 0) | (pid >> 8));
  out[2] = static_cast<uint8_t>(pid & 0xFF);
  out[3] = static_cast<uint8_t>(0x10 | (k & 0x0F));
  int d = kBody;
  if (unit_start) out[d++] = 0;
  for (int i = 0; i < 8; ++i) out[d + i] = static_cast<uint8_t>(k >> (56 - 8 * i));
}

Source::Source(const Transponder& tp) : tp_(tp), extra_(tp.extra_pid), file_(tp.ts) {
  if (!file_) {
    int64_t bitrate = tp.bitrate_bps > 0 ? tp.bitrate_bps : kGeneratorBitrate;
    ns_per_packet_ = kPacketSize * 8 * 1e9 / static_cast<double>(bitrate);
    counters_.assign(static_cast<size_t>(tp.programs), 0);
    uint8_t s[kPacketSize] = {};
    s[0] = kPatTableId;
    put16(s + 3, 1);
    s[5] = 0xC1;
    size_t at = kPatFixed;
    for (int i = 0; i < tp.programs; ++i, at += 4) {
      put16(s + at, tp.program + i);
      put16(s + at + 2, 0xE000 | (tp.pmt_pid + i));
    }
    tables_.emplace_back();
    section_packet(0, s, finish_section(s, at), tables_.back().data());
    for (int i = 0; i < tp.programs; ++i) {
      std::memset(s, 0, sizeof s);
      s[0] = kPmtTableId;
      put16(s + 3, tp.program + i);
      s[5] = 0xC1;
      put16(s + 8, 0xE000 | kNullPid);
      put16(s + 10, 0xF000);
      s[12] = 0x06;
      put16(s + 13, 0xE000 | (tp.counter_pid + i));
      put16(s + 15, 0xF000);
      tables_.emplace_back();
      section_packet(tp.pmt_pid + i, s, finish_section(s, 17), tables_.back().data());
    }
    if (tp.sdt) {
      // The third programme is the radio service.
      std::vector<ServiceEntry> services;
      services.reserve(static_cast<size_t>(tp.programs));
      for (int i = 0; i < tp.programs; ++i) {
        services.push_back({tp.program + i, i == 2 ? kDigitalRadio : kDigitalTelevision,
                            tp.eit && i == 0, tp.eit});
      }
      tables_.push_back(sdt_packet(1, kDefaultNetwork, services));
    }
    if (tp.eit) {
      // The events count from the hour of the lock, by the machine's clock (UTC).
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch());
      for (const auto& packet :
           eit_packets(1, kDefaultNetwork, tp.program, tp.programs, now.count())) {
        tables_.push_back(packet);
      }
    }
  }
  update_due();
}

void Source::look_for_extra() {
  struct stat info {};
  extra_.set_present(!tp_.extra_pid_file.empty() && ::stat(tp_.extra_pid_file.c_str(), &info) == 0);
}

void Source::next(uint8_t* out) {
  // A copy on the extra PID goes out at the time of the packet it copies.
  if (copy_pending_) {
    copy_pending_ = false;
    std::memcpy(out, extra_.copy(), kPacketSize);
    update_due();
    return;
  }
  if (file_) {
    play(out);
  } else {
    generate(out);
  }
  copy_pending_ = extra_.take(out);
  ++slot_;
  if (!copy_pending_) update_due();
}

void Source::generate(uint8_t* out) {
  const uint64_t phase = slot_ % static_cast<uint64_t>(tp_.psi_interval);
  if (phase < tables_.size()) {
    std::memcpy(out, tables_[phase].data(), kPacketSize);
    uint8_t& cc = table_ccs_[static_cast<size_t>(packet_pid(out))];
    out[3] = static_cast<uint8_t>(0x10 | cc);
    cc = (cc + 1) & 0x0F;
    return;
  }
  // The programmes' counter streams take the other slots in turn.
  const size_t program = counter_slots_++ % counters_.size();
  make_counter_packet(tp_.counter_pid + static_cast<int>(program), counters_[program]++, out);
}

void Source::play(uint8_t* out) {
  std::memcpy(out, &file_->bytes[index_ * kPacketSize], kPacketSize);
  if (pass_ > 0) {
    const int pid = packet_pid(out);
    out[3] = static_cast<uint8_t>((out[3] & 0xF0) | ((out[3] + cc_shift_[pid]) & 0x0F));
    if (tp_.restamp) restamp_packet(out, restamp_90khz_);
  }
  if (!tp_.file_sdt.empty() && packet_pid(out) == kSdtPid) {
    // The simulator's table in the file's packet, with that packet's counter.
    const uint8_t cc = out[3] & 0x0F;
    std::memcpy(out, tp_.file_sdt.data(), kPacketSize);
    out[3] = static_cast<uint8_t>(0x10 | cc);
  }
  if (++index_ == file_->packets) {
    index_ = 0;
    ++pass_;
    restamp_90khz_ = static_cast<int64_t>((pass_ * static_cast<uint64_t>(file_->pass_27mhz / 300)) %
                                          kTimestampWrap);
    // The next pass continues every PID's counter from where this one ended.
    for (int pid = 0; pid < kPidCount; ++pid) {
      const PidEnds& e = file_->pids[pid];
      if (e.first_cc < 0) continue;
      cc_shift_[pid] = static_cast<uint8_t>(
          (e.last_cc + cc_shift_[pid] + (e.first_has_payload ? 1 : 0) - e.first_cc + 32) & 0x0F);
    }
  }
}

void Source::update_due() {
  if (unpaced()) {
    due_ns_ = 0;
  } else if (file_) {
    const double t27 = static_cast<double>(pass_) * static_cast<double>(file_->pass_27mhz) +
                       static_cast<double>(file_->time_27mhz[index_]);
    due_ns_ = static_cast<int64_t>(t27 * 1000.0 / 27.0);
  } else {
    due_ns_ = static_cast<int64_t>(static_cast<double>(slot_) * ns_per_packet_);
  }
}

}  // namespace ksim
