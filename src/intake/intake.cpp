#include "intake/intake.h"

#include "intake/counters.h"
#include "intake/delivery.h"
#include "intake/in_buffer.h"
#include "intake/psi_mailbox.h"
#include "intake/section_area.h"
#include "intake/stream_sinks.h"
#include "intake/ts_check.h"
#include "log/log.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace tesmira {

namespace {

// The driver's threads are its own; the first delivery on each sets it to
// the normal level of the process's class, as every thread of the program.
void settle_driver_thread() {
  thread_local bool settled = false;
  if (settled) return;
  settled = true;
  platform::set_thread_priority_normal();
}

}  // namespace

bool in_buffer_init() {
  const int32_t size = read_inbuffer_size(*settings_snapshot());
  if (!packet_checker().lock.created()) {
    log_failure("Error: cannot create the packet checker's lock.");
    return false;
  }
  if (!section_staging().lock.created()) {
    log_failure("Error: cannot create the section area's lock.");
    return false;
  }
  return in_buffer_create(in_buffer(), size);
}

void TESMIRA_DRIVER_CALL on_ts_data(uint8_t* data, int32_t count) {
  settle_driver_thread();
  deliver_ts(stream_sinks(), packet_checker(), stream_counters(), data, count);
  // Copies of a followed service's table packets, for the thread that reads them.
  static PsiMailbox* const mailbox = psi_mailbox();
  if (mailbox != nullptr) mailbox->offer(data, count);
}

void TESMIRA_DRIVER_CALL on_section_data(uint8_t* data, int32_t length) {
  settle_driver_thread();
  deliver_section(section_staging(), data, length);
}

}  // namespace tesmira
