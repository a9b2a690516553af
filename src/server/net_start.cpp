#include "log/log.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "server/net.h"
#include "server/net_in.h"
#include "server/net_settings.h"
#include "settings/settings.h"

namespace tesmira {

namespace {
// Created with the server; nothing takes it.
platform::Mutex g_net_mutex;
}  // namespace

int net_start() {
  if (!platform::socket_library_start()) return 1;
  conf_int("pump_buffer", kDefaultPumpBuffer);
  if (!g_net_mutex.create()) {
    log_failure("Error on init net_mutex.");
    return 1;
  }
  if (!platform::start_detached_thread([] {
        platform::set_thread_priority_normal();
        net_in();
      })) {
    log_failure("Error on create net_in thread.");
    return 1;
  }
  return 0;
}

}  // namespace tesmira
