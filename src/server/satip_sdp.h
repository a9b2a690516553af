// What a SAT>IP client is told of a stream: the tuner's report
// ("ver=1.0;src=1;tuner=1,240,1,7,11778,v,dvbs2,8psk,on,0.35,27500,23;pids=0,17")
// that the RTCP application packet carries, and the session description
// (SDP) that answers DESCRIBE. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/satip_query.h"

namespace tesmira {

// Highest signal level and quality the report carries.
inline constexpr int kSatipMaxLevel = 255;
inline constexpr int kSatipMaxQuality = 15;

// One stream's tuner as it stands.
struct SatipStreamState {
  int frontend = 1;
  SatipTuning tuning;  // src and msys are written with their defaults
  int level = 0;       // 0 to 255, clamped
  bool lock = false;
  int quality = 0;  // 0 to 15, clamped
  SatipPids pids;
};

// "ver=1.0;src=<src>;tuner=<fe>,<level>,<lock>,<quality>,<freq>,<pol>,<msys>,
// <mtype>,<plts>,<ro>,<sr>,<fec>;pids=<pids>", what the tuning leaves unset
// written empty.
std::string satip_tuner_report(const SatipStreamState& state);

// What the description of one stream says besides its state.
struct SatipDescription {
  std::string server_ip;   // the origin's address
  std::string session_id;  // the origin's session id (digits)
  uint32_t version = 1;    // the origin's version
  int frontends = 1;       // the server's DVB-S2 frontends
  int stream_id = 1;
  bool playing = false;  // a=sendonly while playing, a=inactive before
  SatipStreamState state;
};

// The SDP of DESCRIBE, lines ended by CR LF:
//   v=0, o=- <session> <version> IN IP4 <ip>, s=SatIPServer:1 <frontends>,
//   t=0 0, m=video 0 RTP/AVP 33, c=IN IP4 0.0.0.0, a=control:stream=<id>,
//   a=fmtp:33 <report>, a=sendonly or a=inactive.
std::string write_satip_sdp(const SatipDescription& description);

}  // namespace tesmira
