// What a path (and query) on the viewers' port asks for: the stream as the
// settings make it, a choice of PIDs, a programme, the playlist or one of
// the documents.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "psi/pid.h"

namespace tesmira {

// The PIDs of a transport stream: 0 to 8191.
using PidChoice = std::bitset<kPidCount>;

enum class PathKind {
  stream,       // "/": the stream as `pids` and `service` make it
  pids,         // "/pids/0,17,256" or "/?pids=0,17,256": those PIDs alone
  all_pids,     // "/pids/all" or "/?pids=all": the whole transponder
  service,      // "/service/N": one programme
  playlist,     // "/playlist.m3u"
  status_json,  // "/status.json"
  metrics,      // "/metrics"
  unknown,      // nothing is served there (404)
  bad,          // asked for in a form that cannot be read (400): `why` says what
};

struct PathChoice {
  PathKind kind = PathKind::unknown;
  PidChoice pids;         // for pids
  int32_t service = 0;    // for service: 1 to 65535
  std::string why;        // for bad: "pids item 2 (9000) is above 8191"
  std::string pids_text;  // for pids and all_pids: the list as asked, "0,17,256"
};

// Reads a request's path (without the query) and its query (after the '?',
// without it). Of the query only a `pids` parameter counts, and only on "/";
// others are passed over, as SAT>IP clients send several. PIDs and the
// programme number are decimal or 0x hexadecimal. Pure.
PathChoice read_path(std::string_view path, std::string_view query);

// A whole decimal or 0x hexadecimal number, up to `most`; nullopt for
// anything else (an empty text, a sign, junk, a value above `most`), with
// `too_big` set when it was a number above `most`. Pure.
std::optional<int64_t> read_whole_number(std::string_view text, int64_t most, bool& too_big);

// "0,17,256" for a choice of PIDs, "all" for the whole transponder: what
// a viewer asked for, as its lines and the status show it. Pure.
std::string pid_choice_text(const PidChoice& pids);

}  // namespace tesmira
