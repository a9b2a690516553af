#include "intake/delivery.h"

#include <cstddef>

#include "intake/stream_sinks.h"
#include "intake/ts_check.h"
#include "intake/ts_packet.h"
#include "platform/mutex.h"

namespace tesmira {

void deliver_ts(StreamSinks& sinks, PacketChecker& checker, StreamCounters& counters,
                const uint8_t* data, int32_t count) {
  if (data == nullptr || count <= 0) return;
  sinks.hand(data, count);
  const int32_t packets = count / kPacketBytes;
  if (packets == 0) return;
  platform::MutexGuard guard(checker.lock);
  for (int32_t i = 0; i < packets; ++i) {
    ts_check_packet(checker.assembly, counters, data + static_cast<std::size_t>(i) * kPacketBytes);
  }
}

}  // namespace tesmira
