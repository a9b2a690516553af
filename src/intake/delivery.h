// One delivery of transport packets on its way through the intake: to every
// sink, then to the packet checker.
#pragma once

#include <cstdint>

namespace tesmira {

class StreamSinks;
struct PacketChecker;
struct StreamCounters;

// Hands the delivery to every sink of `sinks` (the classic client's first),
// then checks each whole packet with `checker`, under the checker's lock,
// adding to `counters`. A trailing fragment goes to the sinks but is not
// checked; a count of 0 or less, or no bytes, does nothing. A driver's
// delivery thread; takes the sinks' locks one by one, then the checker's,
// never two at once.
void deliver_ts(StreamSinks& sinks, PacketChecker& checker, StreamCounters& counters,
                const uint8_t* data, int32_t count);

}  // namespace tesmira
