// The SAT>IP sessions: who holds which stream with which PIDs, when each
// ends for want of a keep-alive, and whether a request may have the tuner.
// Pure: the time is given with every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/satip_query.h"

namespace tesmira {

// How long a session lives after the last request that kept it alive.
inline constexpr int kSatipSessionTimeout_s = 60;
inline constexpr int64_t kSatipSessionTimeout_ms = int64_t{kSatipSessionTimeout_s} * 1000;
// Most sessions at once.
inline constexpr size_t kMaxSatipSessions = 32;

// What tells one transponder from another: the dish, the frequency and the
// polarisation (with `src` 1 where it was not given).
struct SatipTransponder {
  uint32_t src = 1;
  int64_t frequency_kHz = 0;
  SatipPolarisation polarisation = SatipPolarisation::unset;

  bool operator==(const SatipTransponder&) const = default;
};

SatipTransponder satip_transponder_of(const SatipTuning& tuning);

struct SatipSession {
  std::string id;
  int stream_id = 0;
  bool tuned = false;  // it asked for a transponder and holds the tuner on it
  SatipTuning tuning;
  SatipPids pids;
  bool playing = false;
  int64_t last_seen_ms = 0;
};

// The RTSP port's thread, under its lock.
class SatipSessions {
 public:
  // A new session `id` seen at `now_ms`, on the lowest stream id free;
  // null when the id is taken or kMaxSatipSessions are open.
  SatipSession* add(std::string id, int64_t now_ms);

  SatipSession* find(std::string_view id);
  SatipSession* find_stream(int stream_id);

  // A request of the session at `now_ms` keeps it alive; false when there
  // is none.
  bool keep_alive(std::string_view id, int64_t now_ms);

  // Ends a session (TEARDOWN); false when there is none.
  bool remove(std::string_view id);

  // Ends the sessions not kept alive for kSatipSessionTimeout_ms up to
  // `now_ms` and gives them, oldest stream id first.
  std::vector<SatipSession> take_expired(int64_t now_ms);

  // When the next session runs out of time; 0 when there is none.
  int64_t next_expiry_ms() const;

  // The sessions that hold the tuner, `except` left out.
  int holders_except(std::string_view except) const;

  size_t size() const { return sessions_.size(); }
  const std::vector<SatipSession>& sessions() const { return sessions_; }

 private:
  std::vector<SatipSession> sessions_;  // by stream id
};

// Everything besides a request's own session that holds the tuner.
struct SatipTunerHolders {
  int other_sessions = 0;
  bool classic_client = false;
  int viewers = 0;
  int outputs = 0;
};

// The tuner as it stands.
struct SatipTunerNow {
  bool tuned = false;
  SatipTransponder transponder;
};

enum class SatipTuneDecision {
  share,   // the tuner is on that transponder: the session joins it
  tune,    // nothing else holds the tuner: it moves
  refuse,  // another transponder while the tuner is held: 503
};

SatipTuneDecision satip_decide_tuning(const SatipTunerNow& tuner, const SatipTransponder& wanted,
                                      const SatipTunerHolders& holders);

}  // namespace tesmira
