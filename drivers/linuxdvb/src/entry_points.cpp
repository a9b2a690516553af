// The driver interface's entry points over the one driver of this library. Each may be
// called from any thread; each takes the driver's control lock for its whole call, so
// calls from several threads take turns. The callbacks run on the driver's delivery thread.
#pragma GCC visibility push(default)
#include "driver_api.h"
#pragma GCC visibility pop

#include <memory>

#include "linuxdvb/src/driver.h"

namespace {

// Made at the first call, with the settings of that moment; stopped when the library
// is unloaded.
kldvb::Driver& driver() {
  static const std::unique_ptr<kldvb::Driver> instance = [] {
    kldvb::Settings settings;
    std::string error = kldvb::load_settings(settings);
    return error.empty() ? std::make_unique<kldvb::Driver>(settings, kldvb::device_calls())
                         : std::make_unique<kldvb::Driver>(std::move(error), kldvb::device_calls());
  }();
  return *instance;
}

}  // namespace

extern "C" {

int32_t CheckForDVB(void) { return driver().check(); }

int32_t StartDVB(void) { return driver().start(); }

int32_t StopDVB(void) { return driver().stop(); }

int32_t SendDiSEqC(int32_t mode, int32_t data) { return driver().diseqc(mode, data); }

int32_t SendDiseqCmd(uint8_t* command, int32_t count) {
  return driver().diseqc_command(command, count);
}

int32_t SetChannel(int32_t frequency, int32_t symbol_rate, int32_t polarisation, int32_t fec,
                   int32_t lnb_low, int32_t lnb_high, int32_t lnb_switch) {
  return driver().channel(
      {frequency, symbol_rate, polarisation, fec, lnb_low, lnb_high, lnb_switch, 0});
}

int32_t SetChannelEx(int32_t frequency, int32_t symbol_rate, int32_t polarisation, int32_t fec,
                     int32_t lnb_low, int32_t lnb_high, int32_t lnb_switch, int32_t modulation) {
  return driver().channel(
      {frequency, symbol_rate, polarisation, fec, lnb_low, lnb_high, lnb_switch, modulation});
}

// The fixed 2 and 1 the program passes carry nothing for this driver.
int32_t SetFilter(int32_t pid, DataCallback callback, int32_t /*a*/, int32_t /*b*/,
                  int32_t* filter_number) {
  return driver().set_filter(pid, callback, filter_number);
}

int32_t SetBitFilter(int32_t pid, uint8_t* data, uint8_t* mask, int32_t length,
                     DataCallback callback, int32_t* filter_number) {
  return driver().set_section_filter(pid, data, mask, length, callback, filter_number);
}

int32_t DelFilter(int32_t filter_number) { return driver().del_filter(filter_number); }

int32_t GetSignal(int32_t* level, int32_t* quality) { return driver().signal(level, quality); }

int32_t Statistic(int32_t* words) { return driver().statistic(words); }

int32_t GetSignalEx(float* snr, float* ber) { return driver().signal_ex(snr, ber); }

}  // extern "C"
