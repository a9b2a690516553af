// The optional signal report.
#pragma once

#include <cstdint>

#include "tuner/channel.h"
#include "tuner/driver.h"

namespace tesmira {

// Nothing while `show_signal_info` is 0. Otherwise one signal line from the
// first signal entry point the driver has (Statistic, GetSignal,
// GetSignalEx); a GetSignal quality of 0 re-issues the channel command.
void show_signal(const TunerDriver& driver, const ChannelParams& params, int32_t show_signal_info);

}  // namespace tesmira
