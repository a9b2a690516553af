// The driver's entry points. Built in full, without the optional ones
// (KSIM_NO_OPTIONAL), without SetFilter (KSIM_NO_SETFILTER), and without
// Statistic (KSIM_NO_STATISTIC) or GetSignal (KSIM_NO_GETSIGNAL).
#pragma GCC visibility push(default)
#include "driver_api.h"
#pragma GCC visibility pop

#include <cmath>
#include <memory>
#include <string>

#include "sim/src/sim.h"

namespace {

using ksim::Entry;
using ksim::format;
using ksim::Sim;

// Runs `work(sim, outs)` unless the call is to fail, and traces the call.
template <typename Work>
int32_t run(Entry e, const std::string& args, Work&& work) {
  Sim& sim = Sim::get();
  if (!sim.usable()) return 0;
  std::string outs;
  const int32_t result = sim.begin_call(e) ? 0 : work(sim, outs);
  if (sim.trace().enabled()) {
    std::string line = std::string(ksim::kEntryNames[static_cast<size_t>(e)]) + "(" + args +
                       ") = " + std::to_string(result);
    if (!outs.empty()) line += " -> " + outs;
    sim.trace().line(line);
  }
  return result;
}

// Installs `f`; on success hands back its number, also for the trace.
int32_t install(Sim& sim, const std::shared_ptr<ksim::Filter>& f, int32_t* filter_number,
                std::string& outs) {
  const int32_t number = sim.filters().add(f);
  if (number == 0) return 0;
  *filter_number = number;
  outs = std::to_string(number);
  return 1;
}

std::string channel_args(const ksim::ChannelCommand& c) {
  return format("%d, %d, %d, %d, %d, %d, %d", c.frequency_khz, c.symbol_rate, c.polarisation, c.fec,
                c.lnb_low_khz, c.lnb_high_khz, c.lnb_switch_khz);
}

}  // namespace

extern "C" {

int32_t TESMIRA_DRIVER_CALL CheckForDVB(void) {
  return run(Entry::CheckForDVB, "", [](Sim&, std::string&) { return 1; });
}

int32_t TESMIRA_DRIVER_CALL StartDVB(void) {
  return run(Entry::StartDVB, "", [](Sim& sim, std::string&) { return sim.start(); });
}

int32_t TESMIRA_DRIVER_CALL StopDVB(void) {
  return run(Entry::StopDVB, "", [](Sim& sim, std::string&) { return sim.stop(); });
}

int32_t TESMIRA_DRIVER_CALL SendDiSEqC(int32_t mode, int32_t data) {
  return run(Entry::SendDiSEqC, format("%d, %d", mode, data),
             [&](Sim& sim, std::string&) { return sim.diseqc(mode, data); });
}

int32_t TESMIRA_DRIVER_CALL SetChannel(int32_t frequency, int32_t symbol_rate, int32_t polarisation,
                                       int32_t fec, int32_t lnb_low, int32_t lnb_high,
                                       int32_t lnb_switch) {
  const ksim::ChannelCommand c{frequency, symbol_rate, polarisation, fec,
                               lnb_low,   lnb_high,    lnb_switch,   0};
  return run(Entry::SetChannel, channel_args(c),
             [&](Sim& sim, std::string&) { return sim.channel(c); });
}

#ifndef KSIM_NO_SETFILTER
int32_t TESMIRA_DRIVER_CALL SetFilter(int32_t pid, DataCallback callback, int32_t a, int32_t b,
                                      int32_t* filter_number) {
  return run(Entry::SetFilter, format("%d, %d, %d", pid, a, b), [&](Sim& sim, std::string& outs) {
    if (pid < 0 || pid > ksim::kAllPids || callback == nullptr || filter_number == nullptr) {
      return 0;
    }
    auto f = std::make_shared<ksim::Filter>();
    f->pid = pid;
    f->callback = callback;
    return install(sim, f, filter_number, outs);
  });
}
#endif

int32_t TESMIRA_DRIVER_CALL SetBitFilter(int32_t pid, uint8_t* data, uint8_t* mask, int32_t length,
                                         DataCallback callback, int32_t* filter_number) {
  const int shown = length < 0 ? 0 : (length > ksim::kMatchBytes ? ksim::kMatchBytes : length);
  const std::string args = format("%d, ", pid) + ksim::hex_bytes(data, shown, "") + ", " +
                           ksim::hex_bytes(mask, shown, "") + format(", %d", length);
  return run(Entry::SetBitFilter, args, [&](Sim& sim, std::string& outs) {
    // Sections are reassembled per PID, so the every-packet PID has none.
    if (pid < 0 || pid >= ksim::kAllPids || data == nullptr || mask == nullptr || length < 1 ||
        length > ksim::kMatchBytes || callback == nullptr || filter_number == nullptr) {
      return 0;
    }
    auto f = std::make_shared<ksim::Filter>();
    f->pid = pid;
    f->section = true;
    f->callback = callback;
    f->length = length;
    for (int i = 0; i < length; ++i) {
      f->data[static_cast<size_t>(i)] = data[i];
      f->mask[static_cast<size_t>(i)] = mask[i];
    }
    return install(sim, f, filter_number, outs);
  });
}

int32_t TESMIRA_DRIVER_CALL DelFilter(int32_t filter_number) {
  return run(Entry::DelFilter, std::to_string(filter_number),
             [&](Sim& sim, std::string&) { return sim.filters().remove(filter_number) ? 1 : 0; });
}

#ifndef KSIM_NO_OPTIONAL
int32_t TESMIRA_DRIVER_CALL SendDiseqCmd(uint8_t* command, int32_t count) {
  const int shown = count < 0 ? 0 : (count > 16 ? 16 : count);
  return run(Entry::SendDiseqCmd, ksim::hex_bytes(command, shown, " ") + format(", %d", count),
             [&](Sim& sim, std::string&) { return sim.diseqc_message(command, count); });
}

int32_t TESMIRA_DRIVER_CALL SetChannelEx(int32_t frequency, int32_t symbol_rate,
                                         int32_t polarisation, int32_t fec, int32_t lnb_low,
                                         int32_t lnb_high, int32_t lnb_switch, int32_t modulation) {
  const ksim::ChannelCommand c{frequency, symbol_rate, polarisation, fec,
                               lnb_low,   lnb_high,    lnb_switch,   modulation};
  return run(Entry::SetChannelEx, channel_args(c) + format(", %d", modulation),
             [&](Sim& sim, std::string&) { return sim.channel(c); });
}

#ifndef KSIM_NO_GETSIGNAL
int32_t TESMIRA_DRIVER_CALL GetSignal(int32_t* level, int32_t* quality) {
  return run(Entry::GetSignal, "", [&](Sim& sim, std::string& outs) {
    if (level == nullptr || quality == nullptr) return 0;
    const ksim::SignalFigures s = sim.signal();
    *level = s.level;
    *quality = s.quality;
    outs = format("%d, %d", s.level, s.quality);
    return 1;
  });
}
#endif

#ifndef KSIM_NO_STATISTIC
int32_t TESMIRA_DRIVER_CALL Statistic(int32_t* words) {
  return run(Entry::Statistic, "", [&](Sim& sim, std::string& outs) {
    if (words == nullptr) return 0;
    const ksim::SignalFigures s = sim.signal();
    words[0] = s.locked ? 1 : 0;
    words[1] = s.quality;
    words[2] = static_cast<int32_t>(std::lround(s.snr_db * 100));
    words[3] = s.level;
    words[4] = static_cast<int32_t>(std::lround(s.ber * 1e6));
    outs = format("%d, %d, %d, %d, %d", words[0], words[1], words[2], words[3], words[4]);
    return 1;
  });
}
#endif

int32_t TESMIRA_DRIVER_CALL GetSignalEx(float* snr, float* ber) {
  return run(Entry::GetSignalEx, "", [&](Sim& sim, std::string& outs) {
    if (snr == nullptr || ber == nullptr) return 0;
    const ksim::SignalFigures s = sim.signal();
    *snr = static_cast<float>(s.snr_db);
    *ber = static_cast<float>(s.ber);
    outs = format("%.2f, %.6f", static_cast<double>(*snr), static_cast<double>(*ber));
    return 1;
  });
}
#endif

}  // extern "C"
