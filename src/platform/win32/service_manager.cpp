#include "platform/service_manager.h"

namespace tesmira::platform {

// Windows services speak to their manager otherwise; a console program has
// nobody to tell.
bool send_service_notice(const char* /*socket_name*/, const char* /*state*/) { return false; }

void service_notify(const char* /*state*/) {}

std::string reloading_notice() { return "RELOADING=1"; }

int64_t service_watchdog_ms() { return 0; }

std::string service_runtime_folder() { return {}; }

}  // namespace tesmira::platform
