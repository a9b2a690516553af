/*
 * Counts the viewers of each PID and keeps the tuner's viewer filters matched to that count.
 * Callers queue requests and departures under lock_ and wake the worker; round drains them, calls
 * the tuner with the lock released, and alone updates the demand. A request is a ticket whose
 * answer is polled for, or given up with abandon.
 */
#include "server/pid_demand.h"

#include <algorithm>

#include "platform/clock.h"
#include "tuner/tuner.h"

namespace tesmira {

void PidDemand::join(const ViewerPids& pids) {
  for (size_t p = 0; p < kPidSlots; ++p) {
    if (!pids[p]) continue;
    ++viewers_[p];
    ever_.set(p);
  }
}

void PidDemand::leave(const ViewerPids& pids, int64_t now_ms) {
  for (size_t p = 0; p < kPidSlots; ++p) {
    // A PID already at zero is skipped, so an unmatched leave cannot take the count below it.
    if (!pids[p] || viewers_[p] == 0) continue;
    if (--viewers_[p] == 0) left_ms_[p] = now_ms;
  }
}

ViewerPids PidDemand::wanted(int64_t now_ms) const {
  ViewerPids pids;
  for (size_t p = 0; p < kPidSlots; ++p) {
    // With a grace of 5000 ms, a PID last left at 1000 is still wanted at 5999 and dropped at
    // 6000. ever_ keeps out PIDs nobody has joined, whose left_ms_ records no departure.
    if (viewers_[p] > 0 || (ever_[p] && now_ms - left_ms_[p] < grace_ms_)) pids.set(p);
  }
  return pids;
}

ViewerFilterCalls program_viewer_filter_calls() {
  ViewerFilterCalls calls;
  calls.add = [](const ViewerPids& pids) { return tuner_add_viewer_filters(pids); };
  calls.set = [](const ViewerPids& pids) { return tuner_set_viewer_filters(pids); };
  calls.closings = [] { return viewer_filter_flags().closings.load(); };
  return calls;
}

bool ViewerFilterWorker::create() {
  if (!lock_.create() || !wake_.create()) return false;
  closings_seen_ = calls_.closings ? calls_.closings() : 0;
  in_step_ = true;
  return true;
}

uint64_t ViewerFilterWorker::ask(const ViewerPids& pids) {
  uint64_t ticket = 0;
  {
    platform::MutexGuard hold(lock_);
    ticket = next_ticket_++;
    Job job;
    job.ticket = ticket;
    job.pids = pids;
    jobs_.push_back(job);
  }
  wake_.set();
  return ticket;
}

std::optional<ViewerFilterResult> ViewerFilterWorker::answer(uint64_t ticket) {
  platform::MutexGuard hold(lock_);
  auto at = std::find_if(jobs_.begin(), jobs_.end(),
                         [&](const Job& j) { return j.ticket == ticket && j.answered; });
  // An answer is handed out once: its job is erased, and asking again gives nullopt, just as for a
  // ticket still waiting.
  if (at == jobs_.end()) return std::nullopt;
  const ViewerFilterResult result = at->result;
  jobs_.erase(at);
  return result;
}

void ViewerFilterWorker::leave(const ViewerPids& pids) {
  {
    platform::MutexGuard hold(lock_);
    leaving_.push_back(pids);
  }
  wake_.set();
}

void ViewerFilterWorker::abandon(uint64_t ticket) {
  {
    platform::MutexGuard hold(lock_);
    auto at =
        std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.ticket == ticket; });
    if (at == jobs_.end()) return;
    if (!at->answered) {
      at->abandoned = true;  // the worker lets it go when it has answered
      return;
    }
    // Only a granted request was joined to the demand, so a refused one has nothing to give back.
    if (!at->result.refused) leaving_.push_back(at->pids);
    jobs_.erase(at);
  }
  wake_.set();
}

void ViewerFilterWorker::round(int64_t wait_ms) {
  wake_.wait(wait_ms);
  std::vector<Job> asked;
  std::vector<ViewerPids> left;
  {
    platform::MutexGuard hold(lock_);
    for (const Job& j : jobs_) {
      // Copied, not moved: the job stays in jobs_ so that abandon can still mark it while the
      // tuner is being called.
      if (!j.answered) asked.push_back(j);
    }
    left.swap(leaving_);
  }
  for (Job& j : asked) {
    j.result = calls_.add(j.pids);
    // A tuner that is not up yet gets the filters when it is: the viewer
    // is served meanwhile, with what comes.
    if (!j.result.refused) demand_.join(j.pids);
    platform::MutexGuard hold(lock_);
    for (Job& waiting : jobs_) {
      if (waiting.ticket != j.ticket) continue;
      waiting.result = j.result;
      waiting.answered = true;
      // Nobody waits for it any more: what it was granted is let go.
      if (waiting.abandoned && !j.result.refused) left.push_back(j.pids);
    }
    std::erase_if(jobs_, [](const Job& waiting) { return waiting.answered && waiting.abandoned; });
  }
  const int64_t now = platform::monotonic_ms();
  // Leaves follow the joins, so a request abandoned during its own round is counted first and then
  // released, and its PIDs get the usual grace.
  for (const ViewerPids& pids : left) demand_.leave(pids, now);
  const ViewerPids wanted = demand_.wanted(now);
  const uint64_t closings = calls_.closings ? calls_.closings() : 0;
  // A new closing means the same set must be given again, even though wanted equals set_.
  const bool reopened = closings != closings_seen_ && wanted.any();
  if (in_step_ && wanted == set_ && !reopened) return;
  if (calls_.set && calls_.set(wanted)) {
    set_ = wanted;
    closings_seen_ = closings;
    in_step_ = true;
  } else {
    // set_ and closings_seen_ keep their old values, and the next round tries again even if
    // nothing changes.
    in_step_ = false;
  }
}

void ViewerFilterWorker::run() {
  // The bounded wait lets graces run out and failed sets be retried without anyone waking the
  // worker.
  for (;;) round(timing::kViewerFilterLook_ms);
}

}  // namespace tesmira
