#include "server/satip_sdp.h"

#include <algorithm>

namespace tesmira {

std::string satip_tuner_report(const SatipStreamState& s) {
  const SatipTuning t = satip_with_defaults(s.tuning);
  std::string out = "ver=1.0;src=" + std::to_string(t.src) + ";tuner=";
  out += std::to_string(s.frontend) + ",";
  out += std::to_string(std::clamp(s.level, 0, kSatipMaxLevel)) + ",";
  out += s.lock ? "1," : "0,";
  out += std::to_string(std::clamp(s.quality, 0, kSatipMaxQuality)) + ",";
  if (t.frequency_kHz > 0) out += satip_frequency_text(t.frequency_kHz);
  out.append(",").append(satip_polarisation_text(t.polarisation));
  out.append(",").append(satip_system_text(t.system));
  out.append(",").append(satip_modulation_text(t.modulation));
  out.append(",").append(satip_pilots_text(t.pilots));
  out.append(",").append(satip_rolloff_text(t.rolloff_hundredths));
  out.append(",");
  if (t.symbol_rate_kSym > 0) out += std::to_string(t.symbol_rate_kSym);
  out.append(",");
  if (t.fec > 0) out += std::to_string(t.fec);
  out += ";pids=" + satip_pids_text(s.pids);
  return out;
}

std::string write_satip_sdp(const SatipDescription& d) {
  std::string out;
  const auto line = [&out](const std::string& text) { out.append(text).append("\r\n"); };
  line("v=0");
  line("o=- " + d.session_id + " " + std::to_string(d.version) + " IN IP4 " + d.server_ip);
  line("s=SatIPServer:1 " + std::to_string(d.frontends));
  line("t=0 0");
  line("m=video 0 RTP/AVP 33");
  line("c=IN IP4 0.0.0.0");
  line("a=control:stream=" + std::to_string(d.stream_id));
  line("a=fmtp:33 " + satip_tuner_report(d.state));
  line(d.playing ? "a=sendonly" : "a=inactive");
  return out;
}

}  // namespace tesmira
