#include "server/satip_rtsp_response.h"

#include <array>

namespace tesmira {

namespace {

struct Reason {
  int status;
  std::string_view text;
};

constexpr std::array<Reason, 16> kReasons = {{
    {200, "OK"},
    {400, "Bad Request"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {414, "Request-URI Too Long"},
    {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"},
    {455, "Method Not Valid in This State"},
    {461, "Unsupported Transport"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
    {505, "RTSP Version Not Supported"},
}};

void header(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string_view rtsp_reason(int status) {
  for (const auto& r : kReasons) {
    if (r.status == status) return r.text;
  }
  return "Error";
}

std::string write_rtsp_response(const RtspResponse& r) {
  std::string out = "RTSP/1.0 " + std::to_string(r.status) + " ";
  out.append(rtsp_reason(r.status)).append("\r\n");
  if (!r.cseq.empty()) header(out, "CSeq", r.cseq);
  if (!r.session.empty()) {
    header(out, "Session",
           r.timeout_s > 0 ? r.session + ";timeout=" + std::to_string(r.timeout_s) : r.session);
  }
  if (!r.transport.empty()) header(out, "Transport", r.transport);
  if (r.stream_id > 0) header(out, "com.ses.streamID", std::to_string(r.stream_id));
  if (r.public_methods) header(out, "Public", kRtspPublicMethods);
  if (!r.check_syntax.empty()) header(out, "Check-Syntax", r.check_syntax);
  if (!r.body.empty()) {
    if (!r.content_base.empty()) header(out, "Content-Base", r.content_base);
    if (!r.content_type.empty()) header(out, "Content-Type", r.content_type);
    header(out, "Content-Length", std::to_string(r.body.size()));
  }
  out.append("\r\n").append(r.body);
  return out;
}

std::string write_rtsp_transport(const RtspTransport& t, std::string_view destination,
                                 uint16_t server_rtp_port) {
  switch (t.kind) {
    case RtspTransport::Kind::udp: {
      std::string out = "RTP/AVP;unicast;destination=";
      out.append(destination)
          .append(";client_port=")
          .append(std::to_string(t.rtp_port) + "-" + std::to_string(t.rtcp_port));
      if (server_rtp_port > 0) {
        out.append(";server_port=")
            .append(std::to_string(server_rtp_port) + "-" + std::to_string(server_rtp_port + 1));
      }
      return out;
    }
    case RtspTransport::Kind::tcp:
      return "RTP/AVP/TCP;interleaved=" + std::to_string(t.rtp_channel) + "-" +
             std::to_string(t.rtcp_channel);
    default:
      return "";
  }
}

}  // namespace tesmira
