// Which PIDs the viewers ask for, and for how long a PID no viewer asks for
// any more keeps its filter; and the thread that makes the tuner's viewers'
// filters follow it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/event.h"
#include "platform/mutex.h"
#include "timing.h"
#include "tuner/viewer_filters.h"

namespace tesmira {

// Pure: the time is given with every call. One thread; no lock.
class PidDemand {
 public:
  explicit PidDemand(int64_t grace_ms = timing::kViewerFilterGrace_ms) : grace_ms_(grace_ms) {}

  // A viewer of `pids` came, or left at `now_ms`.
  void join(const ViewerPids& pids);
  void leave(const ViewerPids& pids, int64_t now_ms);

  // The PIDs a viewer asks for, or that one asked for less than the grace
  // before `now_ms`.
  ViewerPids wanted(int64_t now_ms) const;

 private:
  int64_t grace_ms_;
  std::array<int32_t, kPidSlots> viewers_{};
  std::array<int64_t, kPidSlots> left_ms_{};  // when the last one left
  ViewerPids ever_;                           // asked for since the start
};

// What the worker asks of the tuner; the program's tuner by default.
struct ViewerFilterCalls {
  std::function<ViewerFilterResult(const ViewerPids&)> add;
  std::function<bool(const ViewerPids&)> set;
  std::function<uint64_t()> closings;
};
ViewerFilterCalls program_viewer_filter_calls();

// The viewers' filter thread: a viewer's request is answered there, through
// the tuner lock, so that the sending thread never waits for the tuner.
class ViewerFilterWorker {
 public:
  explicit ViewerFilterWorker(ViewerFilterCalls calls,
                              int64_t grace_ms = timing::kViewerFilterGrace_ms)
      : calls_(std::move(calls)), demand_(grace_ms) {}

  // Makes the lock and the wake-up. One thread, before any other call.
  bool create();

  // Asks for the filters of `pids`; the answer comes with answer(). The
  // sending thread; takes the worker's lock.
  uint64_t ask(const ViewerPids& pids);

  // The answer to `ticket` once it has come (then forgotten): granted
  // (the viewer counts among those of its PIDs until leave()), or the
  // refusal. The sending thread; takes the worker's lock.
  std::optional<ViewerFilterResult> answer(uint64_t ticket);

  // A viewer whose filters were granted has gone. The sending thread;
  // takes the worker's lock.
  void leave(const ViewerPids& pids);

  // The viewer of `ticket` waits no longer: its answer is forgotten, and
  // filters granted to it count as left. The sending thread; takes the
  // worker's lock.
  void abandon(uint64_t ticket);

  // One round: the requests waiting, then the filters made to follow the
  // demand when it or the tuner changed. Waits at most `wait_ms` for work.
  // The worker's thread.
  void round(int64_t wait_ms);

  // round() for ever. The worker's thread.
  void run();

 private:
  struct Job {
    uint64_t ticket = 0;
    ViewerPids pids;
    bool answered = false;
    bool abandoned = false;
    ViewerFilterResult result;
  };
  ViewerFilterCalls calls_;
  platform::Mutex lock_;
  platform::Event wake_;
  std::vector<Job> jobs_;            // under lock_
  std::vector<ViewerPids> leaving_;  // under lock_
  uint64_t next_ticket_ = 1;         // under lock_
  // The worker thread's own.
  PidDemand demand_;
  ViewerPids set_;  // what the tuner was last made to have
  uint64_t closings_seen_ = 0;
  bool in_step_ = false;  // set_ is what the tuner has
};

}  // namespace tesmira
