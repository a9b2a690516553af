#include "server/judge_thread.h"

#include <array>
#include <atomic>
#include <optional>
#include <string>

#include "intake/in_buffer.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "server/batch.h"
#include "server/net_in.h"
#include "server/net_settings.h"
#include "server/stream_judge.h"

namespace tesmira {

namespace {

// Filled from the front at start-up, never emptied.
std::array<std::atomic<const JudgedConsumer*>, kMaxJudgedConsumers> g_watched{};
bool g_started = false;  // main thread only

// Every watched consumer sees every delivery: the first tells what arrived.
uint64_t arrived() {
  const JudgedConsumer* first = g_watched[0].load();
  return first == nullptr ? 0 : first->arrived();
}

bool any_served() {
  for (const std::atomic<const JudgedConsumer*>& place : g_watched) {
    const JudgedConsumer* c = place.load();
    if (c == nullptr) return false;
    if (c->served()) return true;
  }
  return false;
}

// On a thread of its own: a re-initialisation lasts seconds, and the
// consumers' sending threads go on meanwhile (with nothing new to send,
// viewers stay connected and outputs wait).
void judge(int32_t max_buffering_time, int32_t kicker_stream_speed) {
  StreamJudge judge(max_buffering_time, kicker_stream_speed);
  WatchdogState watchdog;
  watchdog.shared_count = &program_reinit_count();
  const int64_t look_ms = quantum_ms(max_buffering_time);
  for (;;) {
    platform::sleep_ms(look_ms);
    // The classic client's batches judge while it is served.
    const bool judging = any_served() && in_buffer().client_connected.load() == 0;
    if (!judge.look(platform::monotonic_ms(), arrived(), judging)) continue;
    if (const std::optional<std::string> signal = program_reinit_tuner()) {
      say_reinit(watchdog, *signal, program_service_still_missing());
    }
    judge.restart(platform::monotonic_ms(), arrived());
  }
}

}  // namespace

bool judge_watch(const JudgedConsumer* consumer, int32_t max_buffering_time,
                 int32_t kicker_stream_speed) {
  bool placed = false;
  for (std::atomic<const JudgedConsumer*>& place : g_watched) {
    const JudgedConsumer* empty = nullptr;
    if (place.compare_exchange_strong(empty, consumer)) {
      placed = true;
      break;
    }
  }
  if (!placed) return false;
  if (g_started) return true;
  if (!platform::start_detached_thread("judge", [max_buffering_time, kicker_stream_speed] {
        judge(max_buffering_time, kicker_stream_speed);
      })) {
    return false;
  }
  g_started = true;
  return true;
}

}  // namespace tesmira
