/*
 * Keeps the parsed output settings from start-up and turns them into one running sink.
 * outputs_read fills g_settings and must come first; outputs_start then configures the sink while
 * no other thread knows it, and hands it to the stream, its sending thread and the judge in that
 * order. A step that fails before the sending thread runs returns with g_on still false, so
 * output_figures answers nullopt.
 */
#include "server/outputs.h"

#include <atomic>
#include <string>
#include <utility>

#include "log/log.h"
#include "platform/thread.h"
#include "server/judge_thread.h"
#include "server/net_settings.h"
#include "server/output_sink.h"

namespace tesmira {

namespace {

// Written by the main thread before g_on.
std::vector<OutputSettings> g_settings;
// Written once before g_on turns true and read only after g_on is seen true, so it needs no lock.
OutputSink* g_sink = nullptr;
std::atomic<bool> g_on{false};

}  // namespace

bool outputs_read(const SettingsStore& store) {
  if (!read_output_settings(store, g_settings)) return false;
  const bool service_set = store.find("service") != store.end();
  for (const OutputSettings& output : g_settings) {
    const std::string warning = unreceived_pids_warning(output, pid_table(), service_set);
    if (!warning.empty()) log_warning("%s", warning.c_str());
    const std::string needs = service_pids_warning(output, pid_table());
    if (!needs.empty()) log_warning("%s", needs.c_str());
  }
  return true;
}

void outputs_start(const SettingsStore& store) {
  if (g_settings.empty()) return;
  // For the program's life, as the deliveries may reach it until the end.
  static OutputSink* const sink = new OutputSink(g_settings);
  if (!sink->reserve()) {
    log_failure("The outputs stay closed: their copy of the stream (%zu bytes) cannot be obtained.",
                kOutputRingBytes);
    return;
  }
  // The outputs get PID 0 as the classic client does.
  if (const std::optional<int32_t> service = rewritten_pat_service(store)) {
    sink->rewrite_pat_for(*service);
  }
  sink->delivered_pids(pid_table());
  const NetSettings classic = quiet_net_settings(store);
  sink->open();
  // From here delivery threads may call take(), so the PAT service, the delivered PIDs and the
  // sockets are settled before it.
  if (!add_stream_sink(sink)) {
    log_failure("The outputs stay closed: no place among the stream's consumers.");
    return;
  }
  if (!platform::start_detached_thread("outputs", [] { sink->run(); })) {
    log_failure("The outputs stay closed: their thread cannot be started.");
    return;
  }
  // A failure here costs only the judging: the outputs are already sending, so start-up goes on to
  // publish them.
  if (!judge_watch(sink, classic.max_buffering_time, classic.kicker_stream_speed)) {
    log_failure("The outputs' stream is not judged: the judge's thread cannot be started.");
  }
  g_sink = sink;
  g_on.store(true);
}

std::optional<std::vector<OutputFigures>> output_figures() {
  if (!g_on.load()) return std::nullopt;
  return g_sink->figures();
}

}  // namespace tesmira
