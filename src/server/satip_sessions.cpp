#include "server/satip_sessions.h"

#include <algorithm>
#include <iterator>

namespace tesmira {

SatipTransponder satip_transponder_of(const SatipTuning& tuning) {
  const SatipTuning t = satip_with_defaults(tuning);
  return {t.src, t.frequency_kHz, t.polarisation};
}

SatipSession* SatipSessions::add(std::string id, int64_t now_ms) {
  if (sessions_.size() >= kMaxSatipSessions || id.empty() || find(id) != nullptr) return nullptr;
  // The lowest id free: the sessions are kept in the order of their ids.
  int stream_id = 1;
  auto at = sessions_.begin();
  while (at != sessions_.end() && at->stream_id == stream_id) {
    ++at;
    ++stream_id;
  }
  SatipSession session;
  session.id = std::move(id);
  session.stream_id = stream_id;
  session.last_seen_ms = now_ms;
  return &*sessions_.insert(at, std::move(session));
}

SatipSession* SatipSessions::find(std::string_view id) {
  const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const SatipSession& s) { return s.id == id; });
  return it == sessions_.end() ? nullptr : &*it;
}

SatipSession* SatipSessions::find_stream(int stream_id) {
  const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const SatipSession& s) { return s.stream_id == stream_id; });
  return it == sessions_.end() ? nullptr : &*it;
}

bool SatipSessions::keep_alive(std::string_view id, int64_t now_ms) {
  SatipSession* s = find(id);
  if (s == nullptr) return false;
  s->last_seen_ms = std::max(s->last_seen_ms, now_ms);
  return true;
}

bool SatipSessions::remove(std::string_view id) {
  const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const SatipSession& s) { return s.id == id; });
  if (it == sessions_.end()) return false;
  sessions_.erase(it);
  return true;
}

std::vector<SatipSession> SatipSessions::take_expired(int64_t now_ms) {
  std::vector<SatipSession> expired;
  const auto stale = [now_ms](const SatipSession& s) {
    return now_ms - s.last_seen_ms >= kSatipSessionTimeout_ms;
  };
  std::copy_if(sessions_.begin(), sessions_.end(), std::back_inserter(expired), stale);
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(), stale), sessions_.end());
  return expired;
}

int64_t SatipSessions::next_expiry_ms() const {
  int64_t next = 0;
  for (const SatipSession& s : sessions_) {
    const int64_t at = s.last_seen_ms + kSatipSessionTimeout_ms;
    if (next == 0 || at < next) next = at;
  }
  return next;
}

int SatipSessions::holders_except(std::string_view except) const {
  return static_cast<int>(
      std::count_if(sessions_.begin(), sessions_.end(),
                    [&](const SatipSession& s) { return s.tuned && s.id != except; }));
}

SatipTuneDecision satip_decide_tuning(const SatipTunerNow& tuner, const SatipTransponder& wanted,
                                      const SatipTunerHolders& holders) {
  if (tuner.tuned && tuner.transponder == wanted) return SatipTuneDecision::share;
  const bool held = holders.other_sessions > 0 || holders.classic_client || holders.viewers > 0 ||
                    holders.outputs > 0;
  return held ? SatipTuneDecision::refuse : SatipTuneDecision::tune;
}

}  // namespace tesmira
