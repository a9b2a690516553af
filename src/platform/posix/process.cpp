#include "platform/process.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tesmira::platform {

namespace {
// Nice values standing in for the priority classes.
constexpr int kNiceNormal = 0;
constexpr int kNiceHigh = -10;
constexpr int kNiceRealtimeFallback = -20;
// Two steps below normal within the class.
constexpr int kNiceLowestStep = 2;
}  // namespace

void set_priority_class(PriorityClass cls) {
  switch (cls) {
    case PriorityClass::Normal:
      setpriority(PRIO_PROCESS, 0, kNiceNormal);
      break;
    case PriorityClass::High:
      setpriority(PRIO_PROCESS, 0, kNiceHigh);
      break;
    case PriorityClass::Realtime: {
      sched_param param{};
      param.sched_priority = sched_get_priority_min(SCHED_RR);
      if (sched_setscheduler(0, SCHED_RR, &param) != 0) {
        setpriority(PRIO_PROCESS, 0, kNiceRealtimeFallback);
      }
      break;
    }
  }
}

void set_thread_priority_lowest() {
  // On Linux a nice value set through the thread id applies to that thread only.
  auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  int current = getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return;
  setpriority(PRIO_PROCESS, tid, current + kNiceLowestStep);
}

void set_process_affinity(uint32_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 32; ++cpu) {
    if ((mask >> cpu) & 1U) CPU_SET(cpu, &set);
  }
  sched_setaffinity(0, sizeof set, &set);
}

}  // namespace tesmira::platform
