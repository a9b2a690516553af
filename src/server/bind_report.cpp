#include "server/bind_report.h"

#include "platform/socket.h"
#include "server/net_settings.h"

namespace tesmira {

namespace {

std::string hint(platform::BindFailure failure) {
  switch (failure) {
    case platform::BindFailure::access:
      return std::string("; ") + platform::bind_access_hint();
    case platform::BindFailure::in_use:
      return "; another program serves this port";
    case platform::BindFailure::not_local:
      return "; not an address of this host";
    case platform::BindFailure::other:
      break;
  }
  return "";
}

}  // namespace

std::string address_and_port(uint32_t address, uint16_t port) {
  char text[16];
  platform::format_ipv4(address, text);
  return std::string(text) + ":" + std::to_string(port);
}

std::string bind_failure_line(uint32_t address, uint16_t port, int error) {
  return "Cannot bind " + address_and_port(address, port) + ": " +
         platform::socket_error_text(error) + hint(platform::classify_bind_error(error));
}

std::string bad_listen_ip_line(const std::string& listen_ip) {
  return "Cannot bind: listen_ip \"" + listen_ip + "\" is not a dotted IPv4 address";
}

std::string port_range_line(int32_t listen_port) {
  if (listen_port >= 0 && listen_port <= 0xFFFF) return "";
  const uint16_t port = listen_port_bits(listen_port);
  return "listen_port " + std::to_string(listen_port) +
         " is outside 0 to 65535: its low 16 bits are used, port " + std::to_string(port) + ".";
}

std::string listening_line(uint32_t address, uint16_t port) {
  return "Listening on " + address_and_port(address, port);
}

std::string client_line(uint32_t address, uint16_t port) {
  return "Client from " + address_and_port(address, port) + ".";
}

std::string unknown_client_line(int error) {
  return "Client from an address the system does not give: " + platform::socket_error_text(error);
}

}  // namespace tesmira
