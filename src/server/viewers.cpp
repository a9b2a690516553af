#include "server/viewers.h"

#include <atomic>
#include <memory>
#include <optional>

#include "intake/late_delivery.h"
#include "log/log.h"
#include "never_destroyed.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "server/judge_thread.h"
#include "server/net_in.h"
#include "server/net_settings.h"
#include "server/viewer_server.h"
#include "settings/settings.h"
#include "timing.h"
#include "tuner/tuner.h"
#include "tuner/viewer_filters.h"

namespace tesmira {

namespace {

// Queue of connections that have not been taken yet.
constexpr int kViewerBacklog = 64;

struct Documents {
  platform::Mutex lock;
  std::string status_json;  // under lock
  std::string metrics;      // under lock
};

Documents& documents() {
  static NeverDestroyed<Documents> storage;
  return storage.get();
}

std::atomic<bool> g_on{false};
// Set once before g_on.
ViewerServer* g_server = nullptr;
// Where the viewers' filters deliver: set before any is installed.
std::atomic<ViewerServer*> g_filtered{nullptr};

// A delivery while the tuner closes is shown to the closing's watch, as
// those of the other filters are, so that a library whose threads still
// deliver is never unloaded under them; the server drops it, as its filter's
// flag is down by then.
void TESMIRA_DRIVER_CALL deliver_chosen_pid(uint8_t* data, int32_t count) {
  note_if_late(late_delivery_watch(), data, count, false);
  if (ViewerServer* server = g_filtered.load()) server->take_for_viewers(data, count, false);
}

void TESMIRA_DRIVER_CALL deliver_whole_transponder(uint8_t* data, int32_t count) {
  note_if_late(late_delivery_watch(), data, count, false);
  if (ViewerServer* server = g_filtered.load()) server->take_for_viewers(data, count, true);
}

// The viewers' filters follow their requests, from a thread of their own.
// False when it cannot be had (said in a line): the viewers of chosen PIDs
// then get what the filters of pids and service deliver.
bool start_viewer_filters(ViewerServer& server) {
  static ViewerFilterWorker* const worker = new ViewerFilterWorker(program_viewer_filter_calls());
  if (!worker->create() ||
      !platform::start_detached_thread("viewer_filters", [] { worker->run(); })) {
    log_warning(
        "Warning: the viewers' filter thread cannot be started; a viewer of chosen PIDs gets "
        "only those that pids and service deliver.");
    server.use_viewer_filters(&viewer_filter_flags(), nullptr);
    return false;
  }
  server.use_viewer_filters(&viewer_filter_flags(), worker);
  g_filtered.store(&server);
  tuner_connect_viewers(deliver_chosen_pid, deliver_whole_transponder);
  return true;
}
int32_t g_max_clients = 0;

// A value of the store as it is, without an echo line: these keys are
// echoed where they are first looked up.
void serve(ViewerServer& server, const NetSettings& net) {
  platform::set_thread_priority_normal();
  const Listener bound = bind_listener(net, PortWatch{});
  bool retried = false;
  while (!platform::listen_socket(bound.socket, kViewerBacklog)) {
    if (retried) {
      log_warning("Error listening on socket.");
    } else {
      log_failure("Error listening on socket.");
      retried = true;
    }
    platform::sleep_ms(timing::kNetRetry_ms);
  }
  if (!platform::set_nonblocking(bound.socket)) {
    log_failure("The viewers' port %d stays closed: %s", net.listen_port,
                platform::socket_error_text(platform::last_socket_error()).c_str());
    platform::close_socket(bound.socket);
    return;
  }
  server.run(bound.socket);
}

// What the stream's judge watches of the viewers' port.
class JudgedViewers final : public JudgedConsumer {
 public:
  explicit JudgedViewers(const ViewerServer& server) : server_(server) {}
  uint64_t arrived() const override { return server_.arrived(); }
  bool served() const override { return server_.counts().now > 0; }

 private:
  const ViewerServer& server_;
};

}  // namespace

bool viewers_start(const SettingsStore& store) {
  const ViewerSettings settings = read_viewer_settings(store);
  if (listen_port_bits(settings.http_port) == 0) return true;
  // The classic server's settings, which it has echoed itself.
  const NetSettings classic = quiet_net_settings(store);
  if (listen_port_bits(classic.listen_port) == listen_port_bits(settings.http_port)) {
    log_failure("The viewers' port %d stays closed: it is the port of listen_port.",
                settings.http_port);
    return false;
  }
  if (!documents().lock.create()) {
    log_failure("The viewers' port %d stays closed: no lock for its documents.",
                settings.http_port);
    return false;
  }
  auto make = [](std::string Documents::*which) {
    return [which] {
      Documents& d = documents();
      platform::MutexGuard guard(d.lock);
      return d.*which;
    };
  };
  // For the program's life, as the deliveries may reach it until the end.
  static ViewerServer* const server = new ViewerServer(
      settings, ViewerDocuments{make(&Documents::status_json), make(&Documents::metrics)});
  if (!server->reserve()) {
    log_failure(
        "The viewers' port %d stays closed: the stream's copy of %d bytes cannot be "
        "obtained.",
        settings.http_port, settings.http_max_lag);
    return false;
  }
  // The viewers get PID 0 as the classic client does.
  if (const std::optional<int32_t> service = rewritten_pat_service(store)) {
    server->rewrite_pat_for(*service);
  }
  start_viewer_filters(*server);
  if (!add_stream_sink(server)) {
    log_failure("The viewers' port %d stays closed: no place among the stream's consumers.",
                settings.http_port);
    return false;
  }
  NetSettings net;
  net.listen_port = settings.http_port;
  net.listen_ip = classic.listen_ip;
  if (!platform::start_detached_thread("viewers", [net] { serve(*server, net); })) {
    log_failure("The viewers' port %d stays closed: its thread cannot be started.",
                settings.http_port);
    return false;
  }
  static const JudgedViewers* const judged = new JudgedViewers(*server);
  if (!judge_watch(judged, classic.max_buffering_time, classic.kicker_stream_speed)) {
    log_failure("The viewers' port %d stays closed: its judge's thread cannot be started.",
                settings.http_port);
    return false;
  }
  g_server = server;
  g_max_clients = settings.http_max_clients;
  g_on.store(true);
  return true;
}

void publish_viewer_documents(std::string status_json, std::string metrics) {
  Documents& d = documents();
  platform::MutexGuard guard(d.lock);
  d.status_json = std::move(status_json);
  d.metrics = std::move(metrics);
}

bool viewers_on() { return g_on.load(); }

std::optional<ViewerFigures> viewer_figures() {
  if (!g_on.load()) return std::nullopt;
  ViewerFigures f;
  f.max_clients = g_max_clients;
  f.counts = g_server->counts();
  f.list = g_server->viewers();
  f.filters = viewer_filter_flags().installed.load();
  return f;
}

}  // namespace tesmira
