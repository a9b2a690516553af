#include "server/net_in.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "intake/classic_sink.h"
#include "intake/counters.h"
#include "intake/in_buffer.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "server/batch.h"
#include "server/bind_report.h"
#include "server/net_settings.h"
#include "server/server_record.h"
#include "settings/settings.h"
#include "timing.h"
#include "tuner/service.h"
#include "tuner/tuner.h"

namespace tesmira {

namespace {

using platform::kInvalidSocket;
using platform::SocketHandle;

// Stands for "listen_ip is not an address" among the bind errors explained.
constexpr int kNotAnAddress = -1;
// Stands for "the local host has no address to bind" among them.
constexpr int kNoHostAddress = -2;

// The batch's view of the connected client.
class ClientPort final : public BatchPort {
 public:
  explicit ClientPort(SocketHandle client) : client_(client) {}
  int64_t send(const uint8_t* data, size_t length) override {
    return platform::send_bytes(client_, data, length);
  }
  int last_error() override { return platform::last_socket_error(); }
  platform::PeerState peer_state() override { return platform::peer_state(client_); }
  void sleep_ms(int64_t ms) override { platform::sleep_ms(ms); }
  int64_t now_ms() override { return platform::monotonic_ms(); }
  std::optional<std::string> reinit_tuner() override { return program_reinit_tuner(); }
  std::string service_still_missing() override { return program_service_still_missing(); }

 private:
  SocketHandle client_;
};

// The address to bind: listen_ip, or the local host's first address. False
// (after logging why) when the host lookup fails.
bool find_listen_address(const std::string& listen_ip, uint32_t& address, bool& usable) {
  if (!listen_ip.empty()) {
    usable = parse_listen_ip(listen_ip, address);
    return true;
  }
  if (!platform::local_host_first_ipv4(address)) {
    log_failure("Cannot look up the local host's address: %s",
                platform::socket_error_text(platform::last_socket_error()).c_str());
    return false;
  }
  usable = true;
  return true;
}

// Tells the watch why the port is not served yet.
void say_not_served(const PortWatch& watch, const std::string& why) {
  if (watch.not_served != nullptr) watch.not_served(why);
}

}  // namespace

std::optional<std::string> program_reinit_tuner() {
  // One re-initialisation at a time: a judge that finds one under way has
  // seen the same loss, which that one mends.
  static std::atomic<bool> under_way{false};
  if (under_way.exchange(true)) return std::nullopt;
  std::string signal;
  const bool closed = tuner_reinit(&signal) == kTunerClosed;
  if (!closed) record_reinit(platform::unix_time_ms());
  under_way.store(false);
  if (closed) return std::nullopt;
  return signal;
}

std::string program_service_still_missing() {
  ServiceSession* session = program_service_session();
  return session != nullptr ? service_still_missing_line(*session) : std::string();
}

// Creates and binds the listening socket, retrying each second until it works.
// The reason of a failure is logged once for a run of failures with that
// reason; the retry line is a failure the first time, a warning after, so
// that the failure is seen once among the failures while the retries go on.
Listener bind_listener(const NetSettings& s, const PortWatch& watch) {
  const uint16_t port = listen_port_bits(s.listen_port);
  SocketHandle listener = kInvalidSocket;
  // The error of the last failure explained; none yet.
  std::optional<int> explained;
  bool retried = false;
  for (;;) {
    // A socket that could not be created is created again with the next try.
    if (listener == kInvalidSocket) listener = platform::tcp_socket();
    uint32_t address = 0;
    bool usable = false;
    if (!find_listen_address(s.listen_ip, address, usable)) {
      if (explained != kNoHostAddress) {
        say_not_served(watch, "Cannot look up the local host's address.");
        explained = kNoHostAddress;
      }
      platform::sleep_ms(timing::kNetRetry_ms);
      continue;
    }
    if (usable && platform::bind_ipv4(listener, address, port)) {
      // Port 0 lets the system choose: the line names the port it chose.
      uint16_t bound = port;
      if (!platform::local_port(listener, bound)) bound = port;
      Listener done{listener, listening_line(address, bound)};
      log_print("%s", done.line.c_str());
      return done;
    }
    if (retried) {
      log_warning("error on listen %i port", s.listen_port);
    } else {
      log_failure("error on listen %i port", s.listen_port);
      retried = true;
    }
    // A listen_ip that is no address has no error code of its own.
    const int error = usable ? platform::last_socket_error() : kNotAnAddress;
    if (explained != error) {
      const std::string why =
          usable ? bind_failure_line(address, port, error) : bad_listen_ip_line(s.listen_ip);
      log_failure("%s", why.c_str());
      say_not_served(watch, why);
      explained = error;
    }
    platform::sleep_ms(timing::kNetRetry_ms);
  }
}

namespace {

// Listens, retrying each second until it works; the retry line as the bind's.
// Until `listened`, each failure's reason also goes to the watch.
void listen_on(const Listener& listener, bool listened, const PortWatch& watch) {
  bool retried = false;
  while (!platform::listen_socket(listener.socket, 1)) {
    const int error = platform::last_socket_error();
    if (retried) {
      log_warning("Error listening on socket.");
    } else {
      log_failure("Error listening on socket.");
      retried = true;
      if (!listened) {
        say_not_served(watch, "Cannot listen: " + platform::socket_error_text(error));
      }
    }
    platform::sleep_ms(timing::kNetRetry_ms);
  }
}

// Names the client on the line after "Client connected."; its "address:port",
// or "" when the system cannot tell.
std::string name_client(SocketHandle client) {
  uint32_t address = 0;
  uint16_t port = 0;
  if (!platform::peer_ipv4(client, address, port)) {
    log_warning("%s", unknown_client_line(platform::last_socket_error()).c_str());
    return "";
  }
  log_print("%s", client_line(address, port).c_str());
  return address_and_port(address, port);
}

// Sends the header, then batch after batch until the client is dropped.
// `peer` is the client's "address:port", or "".
void serve_client(SocketHandle client, const std::string& peer, BatchContext& ctx) {
  // A client that stops reading makes a send fail in time; should the
  // system refuse the deadline, the client is served without one.
  platform::set_send_timeout(client, send_deadline_ms(ctx.settings.max_buffering_time));
  log_print("%s", kResponseHeader);
  // A broken connection shows at the first batch.
  platform::send_bytes(client, reinterpret_cast<const uint8_t*>(kResponseHeader),
                       kResponseHeaderBytes);
  record_client_served(peer, platform::unix_time_ms());
  ctx.input.client_connected.store(1);
  ConnectionState connection;
  ClientPort port(client);
  while (!connection.dropped) run_batch(ctx, connection, port);
  reset_after_drop(ctx.input);
  record_client_gone();
  report_drops_at_connection_end(ctx);
  // After a failed send the bytes still queued would go on being tried for
  // a client that is not taking them.
  if (connection.reset_on_close) {
    platform::reset_socket(client);
  } else {
    platform::close_socket(client);
  }
}

}  // namespace

namespace {

// log_send_info as the batches use it: the server's setting, until a
// reload sets another (which wins even over a server that starts after it).
constexpr int32_t kLogSendInfoUnset = INT32_MIN;
std::atomic<int32_t> g_log_send_info{kLogSendInfoUnset};

}  // namespace

void net_set_log_send_info(int32_t value) { g_log_send_info.store(value); }

bool parse_listen_ip(const std::string& listen_ip, uint32_t& address) {
  address = platform::parse_ipv4(listen_ip.c_str());
  return address != 0xFFFFFFFFU;
}

void net_in(const PortWatch& watch) {
  const SettingsSnapshot snapshot = settings_snapshot();
  const SettingsStore& store = *snapshot;
  const NetSettings settings = read_net_settings(store);
  const Listener bound = bind_listener(settings, watch);
  const SocketHandle listener = bound.socket;

  const int32_t size = read_send_buffer_size(store);
  const int32_t capacity = size > 0 ? size : 0;
  std::unique_ptr<uint8_t[]> send_buffer(new (std::nothrow) uint8_t[capacity]);
  if (!send_buffer) {
    log_failure("Cannot obtain send_buffer of %d bytes: out of memory. The server stops.", size);
    say_not_served(watch, "Cannot obtain send_buffer: out of memory. The server stops.");
    platform::close_socket(listener);
    platform::socket_library_stop();
    return;
  }

  // Program-wide for the server: never reset, not even between connections.
  WatchdogState watchdog;
  watchdog.shared_count = &program_reinit_count();
  StreamCounters& counters = stream_counters();
  DropReport drops(drop_counts(counters));
  BatchContext ctx{
      settings,    classic_sink().buffer(), send_buffer.get(), capacity, counters, watchdog, drops,
      &send_buffer};
  int32_t unset = kLogSendInfoUnset;
  g_log_send_info.compare_exchange_strong(unset, settings.log_send_info);
  ctx.log_send_info = &g_log_send_info;
  bool send_buffer_written = false;
  bool listened = false;
  for (;;) {
    listen_on(bound, listened, watch);
    if (!listened) {
      listened = true;
      if (watch.listening != nullptr) watch.listening(bound.line);
    }
    if (!send_buffer_written) {
      // Written once, like the input buffer with which it trades storage, so
      // the memory held stays flat; after the first listen, so that the port
      // is open at once (a client meanwhile waits in the listen queue).
      std::memset(send_buffer.get(), 0, static_cast<size_t>(capacity));
      send_buffer_written = true;
    }
    log_print("Waiting for client to connect...");
    const SocketHandle client = platform::accept_connection(listener);
    if (client == kInvalidSocket) {
      const int error = platform::last_socket_error();
      log_failure("accept failed: %d", error);
      if (platform::accept_error_is_transient(error)) {
        platform::sleep_ms(timing::kAcceptRetry_ms);
        continue;
      }
      platform::close_socket(listener);
      platform::socket_library_stop();
      return;
    }
    log_print("Client connected.");
    const std::string peer = name_client(client);
    serve_client(client, peer, ctx);
  }
}

}  // namespace tesmira
