#include "log/log.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "server/net.h"
#include "server/net_in.h"
#include "server/net_settings.h"
#include "server/viewers.h"
#include "settings/settings.h"

namespace tesmira {

namespace {
// Created with the server; nothing takes it.
platform::Mutex g_net_mutex;
// Written before the thread starts, read by it only.
PortWatch g_watch;

// The server will not come: nothing is served, for `why`.
int not_started(const char* why) {
  if (g_watch.not_served != nullptr) g_watch.not_served(why);
  return 1;
}
}  // namespace

void net_watch_port(const PortWatch& watch) { g_watch = watch; }

int net_start() {
  if (!platform::socket_library_start()) return not_started("The socket library did not start.");
  conf_int("pump_buffer", kDefaultPumpBuffer);
  // The viewers' port is served or not on its own: the classic port comes
  // whatever becomes of it.
  viewers_start(*settings_snapshot());
  if (!g_net_mutex.create()) {
    log_failure("Error on init net_mutex.");
    return not_started("Error on init net_mutex.");
  }
  if (!platform::start_detached_thread("net_in", [] {
        platform::set_thread_priority_normal();
        net_in(g_watch);
      })) {
    log_failure("Error on create net_in thread.");
    return not_started("Error on create net_in thread.");
  }
  return 0;
}

}  // namespace tesmira
